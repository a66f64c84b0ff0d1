#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "gui/fakes_for_test.h"
#include "gui/presenter.h"
#include "wads/library.h"
#include "wads/play/added.h"

namespace wadwick::gui {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Fakes;
using ::testing::IsEmpty;
using testing::WAD;

class PlayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    f.catalog->wads = {WAD("btsx")};
    p = std::move(*Presenter::New(f.MakeDeps()));
    unsubscribe = p->Subscribe([this](Snapshot s) {
      std::lock_guard lock(mu);
      statuses.push_back(s.status);
      outputs.push_back(s.engine_output);
    });
  }
  void TearDown() override {
    f.tasks->Join();
    unsubscribe();
  }
  // Launches and hands back the writer the pipeline was given.
  std::shared_ptr<base::Writer> Launch() {
    EXPECT_TRUE(p->Play(base::Context(), "btsx", {}));
    return f.play->last_options.output;
  }
  // The distinct statuses in the order they were published.
  std::vector<std::string> StatusTrail() {
    std::lock_guard lock(mu);
    std::vector<std::string> out;
    for (const auto& s : statuses) {
      if (out.empty() || out.back() != s) out.push_back(s);
    }
    return out;
  }
  std::vector<std::string> Output() { return p->Snapshot().engine_output.Items(); }
  std::size_t Publications() {
    std::lock_guard lock(mu);
    return outputs.size();
  }

  Fakes f;
  std::unique_ptr<Presenter> p;
  std::function<void()> unsubscribe;
  std::mutex mu;
  std::vector<std::string> statuses;
  std::vector<SharedList<std::string>> outputs;
};

TEST_F(PlayTest, WriterTakesWholeLinesWithoutTheirEnds) {
  struct Case {
    std::string name;
    std::vector<std::string> writes;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"CRLF", {"hello\r\n"}, {"hello"}},
      {"CRCRLF", {"hello\r\r\n"}, {"hello"}},
      {"CR inside a line stays", {"a\rb\n"}, {"a\rb"}},
      {"a line across writes", {"abc", "de\nfghi"}, {"abcde"}},
      {"two line feeds", {"\n\n"}, {"", ""}},
      {"CRLF split between writes", {"x\r", "\n"}, {"x"}},
      {"pending bytes are never shown", {"no line end"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto w = Launch();
    for (const std::string& data : c.writes) EXPECT_TRUE(w->Write(data));
    EXPECT_EQ(Output(), c.want);
  }
}

TEST_F(PlayTest, EveryLineIsPublishedOnceInOrder) {
  auto w = Launch();
  const std::size_t before = Publications();
  ASSERT_TRUE(w->Write("one\ntwo\nthree\n"));
  std::lock_guard lock(mu);
  ASSERT_EQ(outputs.size(), before + 3);
  EXPECT_THAT(outputs[before].Items(), ElementsAre("one"));
  EXPECT_THAT(outputs[before + 1].Items(), ElementsAre("one", "two"));
  EXPECT_THAT(outputs[before + 2].Items(), ElementsAre("one", "two", "three"));
}

TEST_F(PlayTest, KeepsTheLast500LinesInNewLists) {
  auto w = Launch();
  auto lines = [](int from, int to) {
    std::vector<std::string> out;
    for (int i = from; i <= to; ++i) out.push_back("line " + std::to_string(i));
    return out;
  };
  for (int i = 1; i <= 500; ++i) ASSERT_TRUE(w->Write("line " + std::to_string(i) + "\n"));
  const SharedList<std::string> full = p->Snapshot().engine_output;
  ASSERT_TRUE(w->Write("line 501\n"));
  EXPECT_EQ(Output(), lines(2, 501));
  EXPECT_EQ(full.Items(), lines(1, 500));  // the list handed out before is untouched
  for (int i = 502; i <= 1000; ++i) ASSERT_TRUE(w->Write("line " + std::to_string(i) + "\n"));
  EXPECT_EQ(Output(), lines(501, 1000));
}

TEST_F(PlayTest, AnEndlessLineKeepsItsLastBytesOnly) {
  auto w = Launch();
  // Progress output that only ever returns the carriage.
  std::string progress;
  for (int i = 0; i < 20000; ++i) progress += "\r" + std::to_string(i) + "%";
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(w->Write(progress));
  ASSERT_TRUE(w->Write("\n"));
  auto out = Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].size(), EngineOutputWriter::kMaxLineBytes);
  EXPECT_TRUE(out[0].ends_with("\r19999%"));

  // A cut never splits a character.
  ASSERT_TRUE(w->Write(std::string(EngineOutputWriter::kMaxLineBytes, 'a') + "ééé" + "\n"));
  out = Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[1].ends_with("ééé"));
  EXPECT_NE(static_cast<unsigned char>(out[1][0]) & 0xC0, 0x80);

  // Nor does a single write longer than a line may be, cut inside its first character.
  std::string wide;
  while (wide.size() < EngineOutputWriter::kMaxLineBytes) wide += "é";
  ASSERT_TRUE(w->Write(wide + "z"));
  ASSERT_TRUE(w->Write("\n"));
  out = Output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[2].ends_with("éz"));
  EXPECT_NE(static_cast<unsigned char>(out[2][0]) & 0xC0, 0x80);
  EXPECT_LE(out[2].size(), EngineOutputWriter::kMaxLineBytes);
}

TEST_F(PlayTest, TwoStreamsShareOneWriter) {
  auto w = Launch();
  const std::size_t before = Publications();
  constexpr int kLines = 300;
  auto stream = [&](char tag) {
    for (int i = 0; i < kLines; ++i) {
      // Each line in two writes, so the other stream may complete a partial line.
      ASSERT_TRUE(w->Write(std::string(1, tag) + std::to_string(i)));
      ASSERT_TRUE(w->Write("\n"));
    }
  };
  std::thread a(stream, 'a'), b(stream, 'b');
  a.join();
  b.join();
  auto out = Output();
  // Every line ending makes one line, published once; the last 500 are kept, and each holds
  // whole pieces of what the two streams wrote.
  EXPECT_EQ(Publications() - before, 2u * kLines);
  EXPECT_EQ(out.size(), 500u);
  for (const auto& line : out) {
    EXPECT_TRUE(line.empty() || line[0] == 'a' || line[0] == 'b') << line;
  }
}

TEST_F(PlayTest, StatusTextsInOrder) {
  testing::GatedEngine engine;
  std::vector<std::string> exit_order;
  f.play->spawned.engine = engine.engine;
  f.play->spawned.on_exit = [&] { f.hub->Call("OnExit"); };
  f.play->before_return = [](base::Writer& w) { (void)w.Write("started\n"); };
  auto caller = std::make_shared<base::StringWriter>();
  PlayOptions opts;
  opts.profile = "fast";
  opts.warp = "1 7";
  opts.output = caller;
  f.sessions->rows.resize(1);
  f.sessions->rows[0].id = "new";
  f.hub->ClearCalls();
  ASSERT_TRUE(p->Play(base::Context(), "btsx", opts));
  EXPECT_EQ(f.play->last_options.profile, "fast");
  EXPECT_EQ(f.play->last_options.warp, "1 7");
  EXPECT_NE(f.play->last_options.output, caller);
  EXPECT_EQ(caller->Contents(), "");  // the caller's writer is never written
  EXPECT_THAT(Output(), ElementsAre("started"));
  EXPECT_EQ(p->Snapshot().status, "Playing btsx");
  EXPECT_EQ(p->Snapshot().sessions.size(), 0u);  // not before the engine has ended

  engine.End();
  f.tasks->Join();
  EXPECT_THAT(StatusTrail(),
              ElementsAre("", "Launching btsx…", "Playing btsx", "Session ended: btsx"));
  // The exit step ran before the sessions were reloaded.
  std::vector<std::string> calls = f.hub->Calls();
  auto exit_at = std::find(calls.begin(), calls.end(), "OnExit");
  auto list_at = std::find(calls.begin(), calls.end(), "Sessions.List");
  ASSERT_NE(exit_at, calls.end());
  EXPECT_LT(exit_at, list_at);
  EXPECT_EQ(p->Snapshot().sessions.size(), 1u);
}

TEST_F(PlayTest, WithoutAHandleNothingIsWatched) {
  ASSERT_TRUE(p->Play(base::Context(), "btsx", {}));
  f.tasks->Join();
  EXPECT_THAT(StatusTrail(), ElementsAre("", "Launching btsx…", "Playing btsx"));
}

TEST_F(PlayTest, AFailingLaunchIsShownAndEndsTheLaunchingText) {
  f.play->before_return = [](base::Writer& w) { (void)w.Write("IWAD not found\n"); };
  f.hub->Fail("Play.RunSpawn", "engine dsda-doom is not installed");
  auto st = p->Play(base::Context(), "btsx", {});
  ASSERT_FALSE(st);
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.status, "Could not launch btsx");
  EXPECT_EQ(s.error, "engine dsda-doom is not installed");
  EXPECT_THAT(s.engine_output.Items(), ElementsAre("IWAD not found"));
}

// A WAD removed in another window still has its row here until Play finds it gone: the table
// is read again then. Any other failure leaves the library as it is.
TEST_F(PlayTest, AWADGoneFromTheLibraryRefreshesTheTable) {
  const base::Error gone = wads::NotInLibraryError("btsx");
  for (const base::Error& err : {gone, base::Error::New("engine dsda-doom is not installed")}) {
    SCOPED_TRACE(err.Message());
    f.catalog->wads = {WAD("btsx")};
    ASSERT_TRUE(p->Refresh(base::Context()));
    f.catalog->wads.clear();  // removed elsewhere
    f.hub->Fail("Play.RunSpawn", err);
    auto st = p->Play(base::Context(), "btsx", {});
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Is(wads::play::ErrNotCataloged()), err.Is(wads::play::ErrNotCataloged()));
    Snapshot s = p->Snapshot();
    EXPECT_EQ(s.error, err.Message());
    EXPECT_EQ(s.status, "Could not launch btsx");
    EXPECT_EQ(s.catalog.empty(), err.Is(wads::play::ErrNotCataloged()));
  }
}

TEST_F(PlayTest, TheLastOutputOutlivesRebuildsUntilTheNextLaunch) {
  testing::GatedEngine engine;
  f.play->spawned.engine = engine.engine;
  auto w = Launch();
  ASSERT_TRUE(w->Write("M_Init: Init miscellaneous info.\nP_Init: done\n"));
  engine.End();
  f.tasks->Join();
  // Whatever rebuilds the library afterwards: the menu's refresh, a removal, a new status bar.
  ASSERT_TRUE(p->Refresh(base::Context()));
  ASSERT_TRUE(p->RemoveWAD("btsx"));
  ASSERT_TRUE(p->AddStatusBarFile("/tmp/bar.wad"));
  EXPECT_THAT(Output(), ElementsAre("M_Init: Init miscellaneous info.", "P_Init: done"));

  f.play->spawned.engine = nullptr;
  ASSERT_TRUE(p->Play(base::Context(), "btsx", {}));
  EXPECT_THAT(Output(), IsEmpty());
}

TEST_F(PlayTest, TheWatcherEndsEvenWhenTheSessionsCannotBeRead) {
  testing::GatedEngine engine;
  f.play->spawned.engine = engine.engine;
  f.hub->Fail("Sessions.List", "bad file");
  auto w = Launch();
  ASSERT_TRUE(w->Write("a\n"));
  // A new launch empties the output first.
  ASSERT_TRUE(p->Play(base::Context(), "btsx", {}));
  EXPECT_THAT(Output(), IsEmpty());
  engine.End();
  f.tasks->Join();
  Snapshot s = p->Snapshot();
  EXPECT_EQ(s.status, "Session ended: btsx");
  EXPECT_EQ(s.error, "");
}

}  // namespace
}  // namespace wadwick::gui
