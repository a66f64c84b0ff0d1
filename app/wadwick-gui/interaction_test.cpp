#include "interaction.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <string>

#include "testsupport/tempdir.h"

namespace wadwick::shell {
namespace {

// A question that loses its cause while it is open closes by itself, as No; one that keeps it
// waits for its answer.
TEST(MessageBoxTest, AQuestionWhoseCauseGoesClosesByItself) {
  bool asked = true;
  QTimer::singleShot(200, [&] {
    EXPECT_NE(QApplication::activeModalWidget(), nullptr);
    asked = false;
  });
  EXPECT_FALSE(DefaultInteraction().ShowMessage({nullptr, MessageIcon::kQuestion, "Wadwick",
                                                 "Close without the changes?", true, true,
                                                 [&] { return asked; }}));
  EXPECT_FALSE(asked);

  QTimer::singleShot(200, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    box->button(QMessageBox::Yes)->click();
  });
  EXPECT_TRUE(DefaultInteraction().ShowMessage({nullptr, MessageIcon::kQuestion, "Wadwick",
                                                "Close without the changes?", true, false,
                                                [] { return true; }}));
}

TEST(FileFilterTest, PipeFormBecomesQtForm) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      {"IWAD files (*.wad;*.iwad)|*.wad;*.iwad|All files (*.*)|*.*",
       "IWAD files (*.wad *.iwad);;All files (*)"},
      {"WAD files|*.wad", "WAD files (*.wad)"},
      {"Status bars (*.wad;*.pk3)|*.wad; *.pk3|Dangling label", "Status bars (*.wad *.pk3)"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(QtFileFilter(c.in).toStdString(), c.want) << c.in;
}

TEST(OpenAddressTest, OnlyWebAddressesAreOpened) {
  // Refused before anything is handed to the system's opener.
  for (const char* address : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.net/x",
                              "not an address", "smb://server/share"}) {
    auto st = DefaultInteraction().OpenAddress(address);
    ASSERT_FALSE(st) << address;
    EXPECT_EQ(st.error().Message(), std::string("not an http or https address: ") + address);
  }
}

#ifdef _WIN32
// The shell's opener gets the path as its one file argument: characters a command interpreter
// would act on are part of the name, which here names nothing, so the call fails at once and
// says why.
TEST(OpenPathTest, ShellOpenerReportsAPathItCannotOpen) {
  testsupport::TempDir dir;
  for (const std::string name : {"missing.toml", "a & b.toml", "x ^| y", "50% off"}) {
    const std::string path = dir.Sub(name);
    auto st = DefaultInteraction().OpenPath(QString::fromStdString(path));
    ASSERT_FALSE(st) << name;
    EXPECT_EQ(st.error().Message().rfind("could not open " + path + ": ", 0), 0u)
        << st.error().Message();
  }
}
#endif

}  // namespace
}  // namespace wadwick::shell
