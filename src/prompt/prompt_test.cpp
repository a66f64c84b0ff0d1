#include "prompt/prompt.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace wadwick::prompt {
namespace {

// Hands out its text in the given slices, so line reads meet short reads; counts the reads.
class ChunkReader : public base::Reader {
 public:
  explicit ChunkReader(std::vector<std::string> chunks) : chunks_(std::move(chunks)) {}
  base::Result<std::size_t> Read(char* buf, std::size_t n) override {
    ++reads;
    if (next_ == chunks_.size()) return 0;
    std::string& c = chunks_[next_];
    std::size_t k = std::min(n, c.size());
    c.copy(buf, k);
    c.erase(0, k);
    if (c.empty()) ++next_;
    return k;
  }
  int reads = 0;

 private:
  std::vector<std::string> chunks_;
  std::size_t next_ = 0;
};

class FailingReader : public base::Reader {
 public:
  base::Result<std::size_t> Read(char*, std::size_t) override {
    return base::Fail(base::Error::New("read /dev/stdin: input/output error"));
  }
};

TEST(IOPrompterTest, WithoutConsoleEveryOperationFailsSilently) {
  ChunkReader in({"y\n"});
  base::StringWriter out;
  IOPrompter p(in, out, /*assume_tty=*/false);

  auto c = p.Confirm("Download?", true);
  ASSERT_FALSE(c);
  EXPECT_TRUE(c.error().Is(ErrNotInteractive()));
  EXPECT_EQ(c.error().Message(), "prompt: stdin is not a TTY (pass -y to skip prompts)");
  auto ch = p.Choose("Pick", {"a", "b"});
  ASSERT_FALSE(ch);
  EXPECT_TRUE(ch.error().Is(ErrNotInteractive()));
  EXPECT_TRUE(p.AskString("Name?", "d").error().Is(ErrNotInteractive()));
  EXPECT_TRUE(p.AskPassword("Password: ").error().Is(ErrNotInteractive()));
  EXPECT_EQ(out.Contents(), "");
  EXPECT_EQ(in.reads, 0);
}

TEST(IOPrompterTest, Confirm) {
  struct Case {
    bool default_yes;
    std::string input;
    bool want;
  } cases[] = {
      {true, "YES\n", true},  {true, "ok\n", true},     {false, "ok\n", false},
      {false, " y \n", true}, {false, "Yes\r\n", true}, {true, "n\n", false},
      {true, "NO\n", false},  {true, "\n", true},       {false, "\n", false},
      {true, "", true},       {false, "", false},       {false, "y", true},  // end of input
  };
  for (const auto& c : cases) {
    ChunkReader in({c.input});
    base::StringWriter out;
    IOPrompter p(in, out, true);
    auto got = p.Confirm("Download from example.org?", c.default_yes);
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
    EXPECT_EQ(out.Contents(),
              std::string("Download from example.org? ") + (c.default_yes ? "[Y/n] " : "[y/N] "));
  }
}

TEST(IOPrompterTest, Choose) {
  const std::string menu =
      "Several WADs match:\n  1. Eviternity\n  2. Sunlust\n  3. Ancient Aliens\n"
      "Pick [1-3] or q to cancel: ";
  struct Case {
    std::string input;
    int want;
    int menus;  // how often the menu was shown
  } cases[] = {
      {"2\n", 1, 1},        {" 3 \n", 2, 1}, {"1", 0, 1}, {"Q\n", -1, 1},
      {"q\n", -1, 1},       {"\n", -1, 1},   {"", -1, 1}, {"4\nQ\n", -1, 2},
      {"0\nx\n+2\n", 1, 3}, {"abc", -1, 2},  // an invalid answer at the end of input, then the end
                                             // itself cancels
  };
  for (const auto& c : cases) {
    ChunkReader in({c.input});
    base::StringWriter out;
    IOPrompter p(in, out, true);
    auto got = p.Choose("Several WADs match:", {"Eviternity", "Sunlust", "Ancient Aliens"});
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
    std::string want_out;
    for (int i = 0; i < c.menus; ++i) {
      if (i > 0) want_out += "(invalid choice)\n";
      want_out += menu;
    }
    EXPECT_EQ(out.Contents(), want_out) << c.input;
  }
}

TEST(IOPrompterTest, AskString) {
  struct Case {
    std::string def, input, want, prompt;
  } cases[] = {
      {"D", "  \n", "D", "Title? [D] "},
      {"D", "  word  \n", "word", "Title? [D] "},
      {"", "\n", "", "Title? "},
      {"", "Going Down", "Going Down", "Title? "},
  };
  for (const auto& c : cases) {
    ChunkReader in({c.input});
    base::StringWriter out;
    IOPrompter p(in, out, true);
    auto got = p.AskString("Title?", c.def);
    ASSERT_TRUE(got) << c.input;
    EXPECT_EQ(*got, c.want) << c.input;
    EXPECT_EQ(out.Contents(), c.prompt);
  }
}

TEST(IOPrompterTest, LinesSplitAcrossReadsAndSharedBuffer) {
  // Answers arrive in pieces and several at once; no answer may be lost or merged.
  ChunkReader in({"y", "es\nn", "o\n2\nname\n"});
  BufferedReader shared(in);
  base::StringWriter out;
  IOPrompter first(shared, out, true);
  IOPrompter second(shared, out, true);
  EXPECT_EQ(first.Confirm("a?", false).value(), true);
  EXPECT_EQ(second.Confirm("b?", true).value(), false);
  EXPECT_EQ(first.Choose("c", {"x", "y"}).value(), 1);
  EXPECT_EQ(second.AskString("d?", "").value(), "name");

  std::string long_answer(10000, 'a');
  ChunkReader long_in({"  " + long_answer + "  \nnext\n"});
  IOPrompter p(long_in, out, true);
  EXPECT_EQ(p.AskString("e?", "").value(), long_answer);
  EXPECT_EQ(p.AskString("f?", "").value(), "next");
}

TEST(IOPrompterTest, ReadFailureIsReturned) {
  FailingReader in;
  base::StringWriter out;
  IOPrompter p(in, out, true);
  EXPECT_EQ(p.Confirm("a?", true).error().Message(), "read /dev/stdin: input/output error");
  EXPECT_FALSE(p.Choose("b", {"x"}));
  EXPECT_FALSE(p.AskString("c?", "d"));
}

TEST(IOPrompterTest, AskPassword) {
  ChunkReader in({"  s3cret pw \r\n", "after\n"});
  base::StringWriter out;
  std::vector<std::string> calls;
  IOPrompter p(in, out, true, [&]() -> base::Result<std::function<void()>> {
    calls.push_back("off");
    return std::function<void()>([&] { calls.push_back("on"); });
  });
  auto got = p.AskPassword("Password: ");
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "  s3cret pw ");
  EXPECT_EQ(out.Contents(), "Password: \n");
  EXPECT_EQ(calls, (std::vector<std::string>{"off", "on"}));
  EXPECT_EQ(p.AskString("next?", "").value(), "after");

  // When echo cannot be turned off nothing is read: the password would show.
  ChunkReader in2({"secret\n"});
  IOPrompter q(in2, out, true, []() -> base::Result<std::function<void()>> {
    return base::Fail(base::Error::New("prompt: turn off echo: inappropriate ioctl for device"));
  });
  EXPECT_EQ(q.AskPassword("Password: ").error().Message(),
            "prompt: turn off echo: inappropriate ioctl for device");
  EXPECT_EQ(in2.reads, 0);
}

}  // namespace
}  // namespace wadwick::prompt
