#include "add_wad_dialog.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <optional>

#include "base/context.h"
#include "guard.h"
#include "sys/curl_client.h"
#include "ui_thread.h"
#include "wads/play/added.h"
#include "wads/play/nomatch.h"
#include "widgets.h"

namespace wadwick::shell {

namespace {

// The WAD an add put into the library, its later steps' failure included; empty when none.
std::string AddedName(const base::Result<std::string>& added) {
  if (added) return *added;
  const auto* partial = base::As<wads::play::AddedError>(added.error());
  return partial != nullptr ? partial->name : std::string();
}

class AddWADDialog : public QDialog {
 public:
  AddWADDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks)
      : QDialog(owner), presenter_(presenter), tasks_(tasks) {
    QVBoxLayout* layout = SetUpDialog(*this, "Add WAD", 560, 220);
    QLabel* prompt = NewPlainLabel("Paste a URL, file path, or idgames query:");
    layout->addWidget(prompt);
    input_ = new QLineEdit;
    input_->setAccessibleName("WAD to add");
    prompt->setBuddy(input_);
    layout->addWidget(input_);
    layout->addWidget(NewPlainLabel("Hint: idgames queries like \"eviternity\" work too."));
    status_ = NewPlainLabel("");
    status_->setAccessibleName("Progress");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);
    add_ = new QPushButton("Add to library");
    cancel_ = new QPushButton("Cancel");
    layout->addLayout(NewButtonRow({add_, cancel_}));
    add_->setDefault(true);
    add_->setEnabled(false);

    connect(input_, &QLineEdit::textChanged, this, Guarded([this] { SyncAdd(); }));
    connect(add_, &QPushButton::clicked, this, Guarded([this] { StartAdd(); }));
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  }

  // The wiki page to offer once the dialog has closed.
  const std::optional<doomwiki::Suggestion>& offer() const { return offer_; }

 private:
  // Typing while an add runs must not start a second one; blanks alone, or quotes around
  // nothing, are nothing to add.
  bool Empty() const { return gui::PastedInput(FromQ(input_->text())).empty(); }
  void SyncAdd() { add_->setEnabled(!busy_ && !Empty()); }

  void StartAdd() {
    const QString text = input_->text();
    if (Empty() || busy_) return;
    busy_ = true;
    add_->setEnabled(false);
    cancel_->setEnabled(false);
    SetPlainText(status_, "Adding…");
    QPointer<AddWADDialog> self(this);
    gui::Presenter* presenter = &presenter_;
    tasks_.Run([self, presenter, input = FromQ(text)] {
      auto added = presenter->AddWAD(base::Background(), input);
      PostToUI([self, presenter, added = std::move(added)] {
        if (self) {
          self->Finish(added);
        } else if (std::string name = AddedName(added); !name.empty()) {
          // Closed meanwhile: the WAD is in the library all the same.
          presenter->Select(name);
        }
      });
    });
  }

  void Finish(const base::Result<std::string>& added) {
    busy_ = false;
    // Added, even when a later step failed: the main window's box says what is missing to
    // play it, and the dialog has nothing left to do.
    if (std::string name = AddedName(added); !name.empty()) {
      presenter_.Select(name);
      accept();
      return;
    }
    const auto* no_match = base::As<wads::play::NoMatchError>(added.error());
    if (no_match != nullptr && no_match->suggestion) {
      offer_ = no_match->suggestion;
      reject();
      return;
    }
    SetPlainText(status_, ToQ("Error: " + added.error().Message()));
    cancel_->setEnabled(true);
    SyncAdd();
  }

  gui::Presenter& presenter_;
  gui::TaskRunner& tasks_;
  QLineEdit* input_;
  QLabel* status_;
  QPushButton* add_;
  QPushButton* cancel_;
  bool busy_ = false;
  std::optional<doomwiki::Suggestion> offer_;
};

QLabel* NewLinkLabel(const QString& markup, Interaction& interaction) {
  auto* label = new QLabel;
  label->setTextFormat(Qt::RichText);
  label->setText(markup);
  label->setWordWrap(true);
  label->setOpenExternalLinks(false);
  label->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
  QObject::connect(label, &QLabel::linkActivated, label,
                   Guarded([&interaction](const QString& href) { OpenURL(interaction, href); }));
  return label;
}

}  // namespace

void ShowAddWADDialog(QWidget* owner, gui::Presenter& presenter, gui::TaskRunner& tasks,
                      Interaction& interaction) {
  std::optional<doomwiki::Suggestion> offer;
  {
    AddWADDialog dialog(owner, presenter, tasks);
    dialog.exec();
    offer = dialog.offer();
  }
  if (offer) ShowDoomwikiSuggestionDialog(owner, *offer, interaction);
}

void ShowDoomwikiSuggestionDialog(QWidget* owner, const doomwiki::Suggestion& suggestion,
                                  Interaction& interaction) {
  QDialog dialog(owner);
  QVBoxLayout* layout = SetUpDialog(dialog, "Not in idgames — try the Doom Wiki", 580, 200);
  QLabel* intro =
      NewPlainLabel(ToQ("\"" + suggestion.query +
                        "\" isn't in the idgames archive, but it's documented on the Doom Wiki:"));
  intro->setWordWrap(true);
  layout->addWidget(intro);
  layout->addWidget(NewLinkLabel(
      LinkMarkup(ToQ(suggestion.page_url), ToQ(suggestion.page_title + " on the Doom Wiki")),
      interaction));
  if (!suggestion.link_url.empty()) {
    layout->addWidget(
        NewLinkLabel(QString("Download source: ") +
                         LinkMarkup(ToQ(suggestion.link_url), ToQ(suggestion.link_label)),
                     interaction));
  }
  QLabel* next =
      NewPlainLabel("Open the link, find the download URL, then paste it back into Add WAD.");
  next->setWordWrap(true);
  layout->addWidget(next);
  layout->addStretch(1);
  auto* close = new QPushButton("Close");
  layout->addLayout(NewButtonRow({close}));
  close->setDefault(true);
  QObject::connect(close, &QPushButton::clicked, &dialog, &QDialog::accept);
  dialog.exec();
}

bool IsWebAddress(const QString& address) { return sys::IsWebAddress(FromQ(address)); }

QString LinkMarkup(const QString& address, const QString& text) {
  if (!IsWebAddress(address)) return text.toHtmlEscaped();
  return QString("<a href=\"%1\">%2</a>").arg(address.toHtmlEscaped(), text.toHtmlEscaped());
}

void OpenURL(Interaction& interaction, const QString& address) {
  if (!IsWebAddress(address)) return;
  (void)interaction.OpenAddress(address);
}

}  // namespace wadwick::shell
