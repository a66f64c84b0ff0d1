// The Library tab: the cataloged WADs in a sortable table with a filter, the selected WAD's
// per-WAD file in an editor and its text files, a sidebar with the IWAD, profile, engine,
// status bar and warp to play it with, Play, Remove and Open folder, and the engine-output pane.
// What it shows comes from the presenter's main snapshot (ApplySnapshot, on the UI thread);
// every action is a presenter call.
#pragma once

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStringList>
#include <QTableView>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gui/presenter.h"
#include "interaction.h"
#include "preferences_dialog.h"
#include "prompts.h"
#include "row_table.h"
#include "snapshot_page.h"
#include "wads/wads.h"
#include "window_holder.h"
#include "writes_under_way.h"

namespace wadwick::shell {

// "GZDoom" for "gzdoom", "DSDA-Doom" for "dsda-doom"; any other id as it stands.
QString EngineDisplayName(const std::string& engine_id);

// The item's title, or its name when the title is empty.
QString LibraryDisplayName(const gui::CatalogItem& item);

// The rows of the library table: Name, Author, Year, Engine. They keep the snapshot's order
// until the user first sorts by a column; from then on every new set of rows is sorted the same
// way, for the life of the model.
class LibraryTableModel : public RowTableModel<gui::CatalogItem> {
 public:
  explicit LibraryTableModel(QObject* parent = nullptr);

  // A header click. Every column compares as byte-wise text (the year too); ascending keeps
  // rows with equal keys in the snapshot's order, descending is its exact reverse.
  void sort(int column, Qt::SortOrder order) override;
  // Replaces the rows, sorts them as the user last chose and tells the views all rows reset.
  void ReplaceRows(const std::vector<gui::CatalogItem>& rows);
  // New fields of the WADs it holds, given in the order of the rows it was last given (the
  // snapshot's): changed cells are updated in place, and rows whose sort key changed move as a
  // sort moves them; the views keep their current row, selection and scroll position. False,
  // changing nothing, for other WADs or the same in another order.
  bool UpdateRows(const std::vector<gui::CatalogItem>& rows);
  // Marks the rows of the WADs that could not be mended until a list without them is given: a
  // warning sign before the name, and the WAD's text as the tooltip of its cells. A WAD is
  // marked in any letter case of its name.
  void SetUnmended(const std::vector<gui::UnmendedWAD>& unmended);
  // The text the row of `name` is marked with; none when it is not marked.
  const QString* MarkOf(const std::string& name) const;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  // Makes `rows`, in the snapshot's order, the rows, sorted as the user last chose; they keep
  // the snapshot's order until the first sort.
  void Arrange(const std::vector<gui::CatalogItem>& rows);
  // Arrange, with each persistent index following its WAD.
  void Rearrange(const std::vector<gui::CatalogItem>& rows);

  int sort_col_ = 0;
  Qt::SortOrder sort_order_ = Qt::AscendingOrder;
  bool sorted_ = false;
  // For each row, its place in the rows the model was last given.
  std::vector<std::size_t> source_;
  std::map<std::string, QString> marks_;  // by the folded name
};

// Runs each WAD's actions one after another, in the order they were pushed, on background
// tasks: of two actions on one WAD (a WAD is one in any letter case of its name) the later one
// starts only once the earlier one has ended. The actions of different WADs run side by side.
class WADActions {
 public:
  explicit WADActions(std::shared_ptr<gui::TaskRunner> tasks);
  void Push(const std::string& wad, std::function<void()> job);

 private:
  struct State;
  std::shared_ptr<gui::TaskRunner> tasks_;
  std::shared_ptr<State> state_;
};

class LibraryTab : public SnapshotPage {
 public:
  // `presenter` and `interaction` must outlive the tab. `prompter` receives the session-choice
  // answers for the play task (may be null: the pipeline then asks itself). `window` gives the
  // main window that owns the tab's boxes and dialogs. The changes the tab queues count in
  // `writes` (may be null: a registry of the tab's own) until they are stored.
  //
  // Every action on a WAD (Play, Save changes, Reload, Remove, Open folder, a change of its
  // warp or status bar) takes its turn behind the earlier ones on that WAD, in the order the
  // user made them: Play launches with everything stored that was changed before it.
  LibraryTab(gui::Presenter& presenter, std::shared_ptr<gui::TaskRunner> tasks,
             Interaction& interaction, std::shared_ptr<GuiPrompter> prompter,
             std::shared_ptr<WindowHolder> window, std::shared_ptr<WritesUnderWay> writes = nullptr,
             QWidget* parent = nullptr);

  // Writes the library's parts of a snapshot into the tab: the table (reset only when the
  // names change; otherwise its cells follow what the WADs hold), its current row (always the
  // snapshot's selected WAD, or none), the empty-library row, the filter box, the selectors, the
  // warp and status bar (the selected WAD's own, with its changes still being stored over them;
  // disabled while no WAD shows), the per-WAD editor (never losing unsaved text: a WAD's text
  // waits while another WAD is shown), the text files and the engine output.
  void ApplySnapshot(const gui::Snapshot& snapshot) override;
  std::vector<std::string> UnsavedWADs() const override;
  const std::shared_ptr<WritesUnderWay>& writes() const { return writes_; }
  // Hides the engine-output pane (start-up does, before the first snapshot).
  void HideEngineOutput();

  QWidget* empty_row() const { return empty_row_; }
  QPushButton* browse_button() const { return browse_; }
  QLineEdit* filter_edit() const { return filter_; }
  QPushButton* add_button() const { return add_; }
  QPushButton* play_button() const { return play_; }
  QTableView* table() const { return table_; }
  LibraryTableModel* model() const { return model_; }
  QPlainTextEdit* toml_edit() const { return toml_; }
  QPushButton* save_button() const { return save_; }
  QPushButton* reload_button() const { return reload_; }
  QComboBox* text_files_combo() const { return text_files_; }
  QPlainTextEdit* text_files_body() const { return text_body_; }
  QComboBox* iwad_combo() const { return iwad_; }
  QComboBox* profile_combo() const { return profile_; }
  QPushButton* profile_add_button() const { return profile_buttons_->add_button(); }
  QPushButton* profile_remove_button() const { return profile_buttons_->remove_button(); }
  QComboBox* engine_combo() const { return engine_; }
  QComboBox* status_bar_combo() const { return status_bar_; }
  QSpinBox* warp_episode_edit() const { return warp_episode_; }
  QSpinBox* warp_map_edit() const { return warp_map_; }
  QPushButton* remove_button() const { return remove_; }
  QPushButton* open_folder_button() const { return open_folder_; }
  QPushButton* engine_output_button() const { return output_button_; }
  QPlainTextEdit* engine_output_edit() const { return output_; }

 private:
  void ApplyTable(const gui::Snapshot& snapshot);
  void FollowSelection(const std::string& selected);
  void ApplyFilter(const gui::Snapshot& snapshot);
  void ApplyCombos(const gui::Snapshot& snapshot);
  void ApplyStatusBarAndWarp(const gui::Snapshot& snapshot);
  void ApplyEditor(const gui::Snapshot& snapshot);
  // Puts `text`, the per-WAD file of `wad`, into the editor as the text it was given.
  void ShowInEditor(const std::string& wad, const std::string& text);
  // The editor holds other text than it was given.
  bool EditorEdited() const;
  // Keeps the editor's unsaved text for its WAD while another is shown.
  void KeepEditorDraft();
  // Shows the unsaved text kept for `wad`, if any.
  bool ShowDraft(const std::string& wad);
  // A change of a field this tab stored, carried into unsaved text of its WAD.
  void CarryIntoEditor(const std::string& wad, wads::Field field, const std::string& value);
  void ApplyTextFiles(const gui::Snapshot& snapshot);
  void ApplyEngineOutput(const gui::Snapshot& snapshot);

  void OnFilterEdited(const QString& text);
  void OnCurrentRowChanged();
  void OnPlay();
  // Play after the engine check: the session question, then the play task.
  void ConfirmSessionsAndPlay(const std::string& name, const gui::PlayOptions& options);
  // The play task, with the session question's answers for its prompts.
  void PlayWithAnswers(const std::string& name, const gui::PlayOptions& options,
                       QueuedAnswers answers);
  void OnSave();
  // The text to save for `wad` at its save's turn, with the field changes the program could
  // not put into it before (none when it does not take them, which is shown, or when the WAD
  // has no text here any more), and the file's text it was made from.
  struct SaveText {
    std::string text;
    std::string shown;
  };
  std::optional<SaveText> TextToSave(const std::string& wad);
  // Shows the selected WAD's file as it is now, in place of any unsaved text.
  void OnReload();
  // The reload's turn: the file is read now, after the changes made before it. `pressed` is
  // what the editor showed when the user asked; text typed since stays.
  void ReloadNow(const std::string& wad, const QString& pressed);
  void OnTextFilePicked();
  void OnWarpChanged();
  void OnStatusBarChanged();
  // Queues `job` as the next action on `wad`, numbered one past the last; `writes` counts it
  // as a change under way until it has run. `field` names the field a field write stores.
  // `given_up` runs in the job's place when a close gave the change up before it began.
  void Act(const std::string& wad, bool writes, std::function<void()> job,
           std::optional<wads::Field> field = std::nullopt,
           std::function<void()> given_up = nullptr);
  // Stores a sidebar field of `wad` in the order the user changed them.
  void WriteField(const std::string& wad, wads::Field field, const std::string& value);
  void FieldWritten(const std::string& wad, wads::Field field, const std::string& value, bool ok);
  // The value of the user's last change of a field of `wad` that is not stored yet; none when
  // every change of it is through.
  const std::string* PendingValue(const std::string& wad, wads::Field field) const;
  void OnRemove();
  void OnOpenFolder();
  void ToggleEngineOutput();

  // The engine id the engine selector stands for; empty for "Default" and for no selection.
  std::string SelectedEngineID() const;
  // The stored warp text of the two number edits for the WAD the sidebar shows.
  std::string SidebarWarp() const;
  QWidget* BoxOwner() const;

  gui::Presenter& presenter_;
  std::shared_ptr<gui::TaskRunner> tasks_;
  Interaction& interaction_;
  std::shared_ptr<GuiPrompter> prompter_;
  std::shared_ptr<WindowHolder> window_;
  std::shared_ptr<WritesUnderWay> writes_;
  WADActions actions_;  // every action on a WAD, in the order the user made them

  QWidget* empty_row_;
  QPushButton* browse_;
  QLineEdit* filter_;
  QPushButton* add_;
  QPushButton* play_;
  LibraryTableModel* model_;
  QTableView* table_;
  QPlainTextEdit* toml_;
  QPushButton* save_;
  QPushButton* reload_;
  QComboBox* text_files_;
  QPlainTextEdit* text_body_;
  QComboBox* iwad_;
  QComboBox* profile_;
  ProfileButtons* profile_buttons_;
  QComboBox* engine_;
  QComboBox* status_bar_;
  QSpinBox* warp_episode_;
  QSpinBox* warp_map_;
  QPushButton* remove_;
  QPushButton* open_folder_;
  QPushButton* output_button_;
  QPlainTextEdit* output_;

  // Set while the tab itself writes a widget, so that its change handler stays quiet.
  bool suppress_row_ = false;
  bool suppress_status_bar_ = false;
  bool suppress_warp_ = false;
  bool suppress_text_files_ = false;

  // What the tab last wrote into each widget.
  gui::SharedList<gui::CatalogItem> last_catalog_;
  gui::SharedList<gui::UnmendedWAD> last_unmended_;
  std::uint64_t filter_sent_generation_ = 0;  // the snapshot that carried the box's last text
  QStringList last_iwad_items_;
  QStringList last_profile_items_;
  QStringList last_engine_items_;
  std::vector<gui::EngineChoice> engine_choices_;  // what the engine selector's entries stand for
  QStringList last_status_bar_items_;
  std::vector<std::string> status_bar_names_;  // what the status-bar selector's entries stand for
  std::string editor_wad_;                     // the WAD whose per-WAD file the editor shows
  std::string editor_text_;  // the file's text last given to the editor; a save checks it
  QString editor_shown_;     // what the editor showed for it, before any edit
  // Changes of a field this tab stored that the editor's unsaved text could not take yet (it
  // did not parse); its save puts them in first.
  using FieldChange = std::pair<wads::Field, std::string>;
  std::vector<FieldChange> editor_unapplied_;
  // Unsaved text of another WAD than the editor shows, kept until that WAD is shown again.
  struct Draft {
    QString text;
    std::string base;  // as editor_text_
    QString shown;     // as editor_shown_
    std::vector<FieldChange> unapplied;
  };
  std::map<std::string, Draft> drafts_;
  // The WAD whose warp and status bar the sidebar shows (empty: none, the edits are disabled),
  // whether its IWAD counts episodes, and the snapshot that showed it.
  std::string sidebar_wad_;
  bool sidebar_episodic_ = false;
  std::uint64_t sidebar_generation_ = 0;
  // Sidebar writes on their way, by WAD and field: how many, and the value of the user's last
  // change, which the field shows meanwhile.
  using FieldKey = std::pair<std::string, wads::Field>;
  struct PendingField {
    int writes = 0;
    std::string value;
  };
  std::map<FieldKey, PendingField> pending_fields_;
  // What a queued field write, not started yet, will store, by its action's number: a newer
  // change of the field takes its place while it is still the WAD's last action, so that a
  // held arrow key does not queue a write per step.
  struct QueuedValues {
    std::mutex mu;
    std::map<std::uint64_t, std::string> values;
  };
  std::shared_ptr<QueuedValues> queued_values_ = std::make_shared<QueuedValues>();
  // Each WAD's last action (by the lane key of its name): its number, the field it writes, and
  // the change it is while it is counted as one.
  struct LastAction {
    std::uint64_t id = 0;
    std::optional<wads::Field> field;
    std::weak_ptr<const WritesUnderWay::WADChange> change;
  };
  std::map<std::string, LastAction> last_actions_;
  std::uint64_t actions_pushed_ = 0;
  std::optional<std::vector<std::string>> last_text_files_;
  std::string text_files_wad_;       // the WAD whose text files the combo lists
  std::uint64_t text_read_seq_ = 0;  // the body shows only the newest read
  gui::SharedList<std::string> last_output_;
  bool output_rendered_ = false;
  std::size_t last_output_len_ = 0;
};

}  // namespace wadwick::shell
