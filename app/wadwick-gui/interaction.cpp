#include "interaction.h"

#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>
// The shell has a MessageBox of its own; the system's is called by its wide name.
#undef MessageBox
#include <shellapi.h>

#include <string>
#include <string_view>

#include "base/win.h"
#endif

namespace wadwick::shell {
namespace {

QMessageBox::Icon ToQt(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::kInformation:
      return QMessageBox::Information;
    case MessageIcon::kWarning:
      return QMessageBox::Warning;
    case MessageIcon::kError:
      return QMessageBox::Critical;
    case MessageIcon::kQuestion:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

#ifdef _WIN32
// Asks the shell to open the path as Explorer would: a file with the program registered for
// its type, a folder in a new Explorer window. The path is the call's one file argument, never
// part of a command line, so nothing in it is read by a command interpreter. A type with no
// "open" handler is opened by its "edit" one (scripts have only that), and a type with
// neither, as the program's .toml files are on many systems, gets the system's own choice of
// program. Returns once the shell has the request; the handler is not waited for.
base::Status ShellOpen(const QString& path) {
  const std::wstring target = QDir::toNativeSeparators(path).toStdWString();
  // A path that names nothing would only get the system's choice of program for a new file.
  DWORD err = GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES ? GetLastError()
                                                                            : ERROR_SUCCESS;
  if (err != ERROR_SUCCESS) {
    return base::Fail(
        base::Error::New("could not open " + path.toStdString() + ": " + base::WinErrorText(err)));
  }
  for (const wchar_t* verb : {L"open", L"edit", L"openas"}) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // The last resort is a dialog itself; the others fail quietly so that the next is tried.
    info.fMask = std::wstring_view(verb) == L"openas" ? 0 : SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb;
    info.lpFile = target.c_str();
    info.nShow = SW_SHOWNORMAL;
    if (ShellExecuteExW(&info)) return {};
    err = GetLastError();
    if (err != ERROR_NO_ASSOCIATION) break;
  }
  return base::Fail(
      base::Error::New("could not open " + path.toStdString() + ": " + base::WinErrorText(err)));
}
#endif

class QtInteraction : public Interaction {
 public:
  bool ShowMessage(const MessageBox& box) override {
    QMessageBox dialog(ToQt(box.icon), box.title, box.text, QMessageBox::NoButton, box.owner);
    dialog.setTextFormat(Qt::PlainText);
    if (box.yes_no) {
      dialog.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
      dialog.setDefaultButton(box.default_yes ? QMessageBox::Yes : QMessageBox::No);
    } else {
      dialog.setStandardButtons(QMessageBox::Ok);
    }
    QTimer look;
    if (box.still_asked) {
      look.setInterval(50);
      QObject::connect(&look, &QTimer::timeout, &dialog, [&] {
        if (!box.still_asked()) dialog.done(box.yes_no ? QMessageBox::No : QMessageBox::Ok);
      });
      look.start();
    }
    return dialog.exec() == QMessageBox::Yes;
  }

  base::Result<std::optional<QString>> OpenFileName(QWidget* owner, const QString& title,
                                                    const QString& filter) override {
    QString path = QFileDialog::getOpenFileName(owner, title, QString(), QtFileFilter(filter));
    if (path.isEmpty()) return std::optional<QString>();
    return std::optional<QString>(path);
  }

  base::Status OpenPath(const QString& path) override {
#ifdef _WIN32
    return ShellOpen(path);
#else
    // The path travels as one argument to the system's opener; no shell reads it.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path))) {
      return base::Fail(base::Error::New("could not open " + path.toStdString()));
    }
    return {};
#endif
  }

  base::Status OpenAddress(const QString& address) override {
    QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != "http" && url.scheme() != "https")) {
      return base::Fail(base::Error::New("not an http or https address: " + address.toStdString()));
    }
    if (!QDesktopServices::openUrl(url)) {
      return base::Fail(base::Error::New("could not open " + address.toStdString()));
    }
    return {};
  }
};

}  // namespace

Interaction& DefaultInteraction() {
  static QtInteraction interaction;
  return interaction;
}

QString QtFileFilter(const QString& filter) {
  const QStringList parts = filter.split('|');
  QStringList out;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QString label = parts[i].trimmed();
    QStringList patterns;
    for (const QString& p : parts[i + 1].split(';', Qt::SkipEmptyParts)) {
      QString pattern = p.trimmed();
      patterns << (pattern == "*.*" ? QString("*") : pattern);
    }
    // Qt shows the patterns in parentheses after the label and reads them from there.
    qsizetype paren = label.lastIndexOf('(');
    if (paren > 0 && label.endsWith(')')) label = label.left(paren).trimmed();
    out << QString("%1 (%2)").arg(label, patterns.join(' '));
  }
  return out.join(";;");
}

}  // namespace wadwick::shell
