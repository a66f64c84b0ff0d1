// The seam over what the shell asks of the system's own dialogs and handlers: message boxes,
// file dialogs and opening files and addresses. Windows and prompts go through it, so tests
// script the answers instead of clicking system dialogs. Every call runs on the UI thread.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

#include "base/error.h"

namespace wadwick::shell {

enum class MessageIcon { kInformation, kWarning, kError, kQuestion };

// A modal box. Its text is always shown as plain text, so a WAD name or an error text that
// looks like markup is shown as it stands.
struct MessageBox {
  QWidget* owner = nullptr;  // none: a box of its own, e.g. before the main window exists
  MessageIcon icon = MessageIcon::kInformation;
  QString title;
  QString text;
  bool yes_no = false;  // Yes and No buttons instead of OK
  bool default_yes = true;
  // When set, looked at a few times a second while the box is open: once it gives false the
  // question has lost its cause, and the box closes by itself as if No (or OK) was pressed.
  std::function<bool()> still_asked = nullptr;
};

class Interaction {
 public:
  virtual ~Interaction() = default;
  // Shows the box and returns once it is dismissed: true exactly when Yes was pressed (an OK
  // box gives false).
  virtual bool ShowMessage(const MessageBox& box) = 0;
  // A file-open dialog; `filter` uses the "Label|patterns|Label|patterns" form, patterns
  // separated by ";". Gives the chosen path, or none when the user cancelled.
  virtual base::Result<std::optional<QString>> OpenFileName(QWidget* owner, const QString& title,
                                                            const QString& filter) = 0;
  // Opens a file or folder with its default handler, without waiting for it.
  virtual base::Status OpenPath(const QString& path) = 0;
  // Opens an http or https address in the user's browser; other schemes are refused.
  virtual base::Status OpenAddress(const QString& address) = 0;
};

// The real dialogs and handlers (one per process).
Interaction& DefaultInteraction();

// "IWAD files (*.wad;*.iwad)|*.wad;*.iwad|All files (*.*)|*.*" in Qt's filter form:
// "IWAD files (*.wad *.iwad);;All files (*)". A label without its pattern list is dropped.
QString QtFileFilter(const QString& filter);

}  // namespace wadwick::shell
