// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/HistoryWindow.h"

#include <QAbstractTableModel>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialog>
#include <QEventLoop>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QSplitter>
#include <QTimer>
#include <QTreeView>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "history/Queries.h"
#include "history/Recorder.h"
#include "kit/base/Types.h"
#include "kit/window/AppName.h"
#include "kit/window/QtText.h"
#include "kit/window/UserPrompts.h"
#include "ui/UndoText.h"
#include "ui/WindowUndo.h"

namespace {

// The runs listed, newest first; `where` lists as many files at most.
constexpr int kRunsShown = 1000;
constexpr int kFilesFound = 1000;
// Both texts belong to the same button, m_undo: UndoSelected() puts the second one on and
// UndoEnded() puts the first one back.
const char* const kUndoButton = "&Undo this run";
const char* const kStopButton = "&Stop the undo";

// Takes seconds since the epoch and shows them in local time; 1.5 becomes 1500 ms. Zero or less
// means no time is set and gives an empty cell.
QString Time(double seconds) {
    if (seconds <= 0) {
        return QString();
    }
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(seconds * 1000))
        .toString("yyyy-MM-dd HH:mm:ss");
}

QString Text(const std::string& s) {
    return ToQString(CString(s));
}

// What became of a run as a whole.
QString RunState(const history::RunRow& run) {
    // The order of the tests decides: a run that was cut short and later undone reads as undone,
    // not as interrupted. With undoneBy 12 the text is "undone by run 12", with -1 plain "undone";
    // with 0 the end time decides, and a run that ended normally gives an empty state.
    if (run.undoneBy > 0) {
        return QString("undone by run %1").arg(run.undoneBy);
    }
    if (run.undoneBy < 0) {
        return "undone";
    }
    if (run.ended <= 0) {
        return "interrupted";
    }
    return QString();
}

// A run's files, or the files a search found: many thousands, so a model that shows only the
// rows in sight.
class FilesModel : public QAbstractTableModel {
public:
    // Swaps the rows and the column layout together. Both must change between beginResetModel()
    // and endResetModel(), because the view holds indexes into the old rows and the column count
    // may go from 4 to 5 or back.
    void Set(std::vector<history::FileRow> rows, bool bShowRun) {
        beginResetModel();
        m_rows = std::move(rows);
        m_bShowRun = bShowRun;
        endResetModel();
    }
    // A table has no nested rows, so a valid parent must answer 0; otherwise the tree view would
    // look for children under a file.
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
    }
    int columnCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : m_bShowRun ? 5 : 4;
    }
    // Builds the text when the view asks for a cell, so nothing is formatted up front for rows out
    // of sight. The row is used unchecked: it must come from an index made for the current m_rows.
    QVariant data(const QModelIndex& index, int role) const override {
        if (role != Qt::DisplayRole || !index.isValid()) {
            return {};
        }
        const history::FileRow& f = m_rows[static_cast<std::size_t>(index.row())];
        switch (index.column()) {
            case 0:
                return Text(f.source);
            case 1:
                return Text(f.target);
            case 2:
                // Being undone outranks the recorded outcome, which is not shown for such a file
                // any more.
                return f.bUndone ? QString("undone") : QString(history::RowOutcomeName(f.outcome));
            case 3: {
                QString cause = Text(f.cause);
                // The note about a replaced file is joined to the cause with "; ", or stands alone
                // when there is no cause.
                if (!f.replacedKeptAt.empty()) {
                    cause += (cause.isEmpty() ? "" : "; ") +
                             QString("the old file is in the trash as ") + Text(f.replacedKeptAt);
                }
                return cause;
            }
            case 4:
                return m_bShowRun ? QString("run %1, %2").arg(f.run).arg(Time(f.runStarted))
                                  : QString();
            default:
                return {};
        }
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // The fifth title is shown for search results only, since columnCount() reports four
        // columns for the files of a single run.
        static const char* const kTitles[] = {"From", "To", "Outcome", "Cause", "Run"};
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < 5) {
            return QString(kTitles[section]);
        }
        return {};
    }

private:
    std::vector<history::FileRow> m_rows;
    bool m_bShowRun = false;
};

}  // namespace

// The window itself. Lists and searches are read on the window's thread, while an undo runs as
// m_job on another thread. Whether m_job is set is the state most methods turn on: it decides what
// the undo button does, whether a second undo may start and whether closing must wait.
class HistoryDialog : public QDialog {
public:
    HistoryDialog(QWidget* parent, history::Settings settings, CHistoryWindow::BeforeUndo before);
    ~HistoryDialog() override;

    void Reload();

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void Build();
    // The parts of the window, top to bottom; the search row returns its button.
    QPushButton* BuildSearchRow(QVBoxLayout& layout);
    void BuildLists(QVBoxLayout& layout);
    void BuildButtons(QVBoxLayout& layout);
    // The store, opened for each look: other programs write it meanwhile.
    std::optional<history::Store> Open();
    void ShowRunFiles();
    void Find();
    void UndoSelected();
    // Asks the undo in progress to stop after the file in hand; the rest can be undone later.
    void StopUndo();
    void ShowUndoProgress();
    void UndoEnded();
    std::int64_t SelectedRun() const;

    history::Settings m_settings;
    // May be empty, so it is tested before it is called.
    CHistoryWindow::BeforeUndo m_beforeUndo;
    QLineEdit* m_find = nullptr;
    QTreeWidget* m_runs = nullptr;
    QLabel* m_filesTitle = nullptr;
    QTreeView* m_files = nullptr;
    // Owned here and not by m_files, as setModel() does not take ownership.
    FilesModel m_model;
    QLabel* m_status = nullptr;
    QPushButton* m_undo = nullptr;
    // The undo in progress, recorded through a recorder of this window's own.
    std::unique_ptr<history::Recorder> m_recorder;
    // Set from the start of an undo until UndoEnded() takes it out. It is given a bare pointer to
    // m_recorder, so the recorder must outlive the job's thread.
    std::unique_ptr<CWindowUndo> m_job;
    QTimer m_progress;
    // Set by reject() when a close is asked for during an undo, and acted on at the end of
    // UndoEnded().
    bool m_bCloseAfterUndo = false;
};

HistoryDialog::HistoryDialog(QWidget* parent, history::Settings settings,
                             CHistoryWindow::BeforeUndo before)
    : QDialog(parent), m_settings(std::move(settings)), m_beforeUndo(std::move(before)) {
    Build();
    Reload();
}

// The job's callback captures this dialog, so the thread has to be over before any member or
// widget goes.
HistoryDialog::~HistoryDialog() {
    m_job.reset();  // waits for its thread
}

void HistoryDialog::Build() {
    setWindowTitle("History of runs - " + ToQString(AfxGetAppName()));
    setObjectName("history");
    auto* layout = new QVBoxLayout(this);
    QPushButton* findButton = BuildSearchRow(*layout);
    BuildLists(*layout);
    BuildButtons(*layout);
    resize(900, 600);
    // Enter in the search field searches; it never presses a button, least of all the undo.
    for (QPushButton* button : findChildren<QPushButton*>()) {
        // Push buttons in a QDialog are auto-default unless told otherwise, so a new button must
        // be built before this loop to be covered by it.
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    connect(m_runs, &QTreeWidget::currentItemChanged, this, [this] { ShowRunFiles(); });
    auto* undoKey = new QShortcut(QKeySequence(QKeySequence::Undo), m_runs);
    // The undo key works only while the list of runs has the focus; in the search field it stays
    // the field's own text undo.
    undoKey->setContext(Qt::WidgetShortcut);
    connect(undoKey, &QShortcut::activated, this, [this] { UndoSelected(); });
    new QShortcut(QKeySequence(QKeySequence::Refresh), this, [this] { Reload(); });
    connect(&m_progress, &QTimer::timeout, this, [this] { ShowUndoProgress(); });
    setTabOrder(m_find, findButton);
    setTabOrder(findButton, m_runs);
    setTabOrder(m_runs, m_files);
    setTabOrder(m_files, m_undo);
    m_runs->setFocus();
}

// Sets m_find and hands the button back only because Build() needs it for the tab order. The
// widgets get their parent when the row is added to the dialog's layout.
QPushButton* HistoryDialog::BuildSearchRow(QVBoxLayout& layout) {
    auto* findRow = new QHBoxLayout;
    auto* findLabel = new QLabel("Fi&nd a file (a name, or a glob such as *.pdf):");
    m_find = new QLineEdit;
    m_find->setObjectName("find");
    findLabel->setBuddy(m_find);
    auto* findButton = new QPushButton("&Find");
    findButton->setObjectName("findButton");
    findRow->addWidget(findLabel);
    findRow->addWidget(m_find, 1);
    findRow->addWidget(findButton);
    layout.addLayout(findRow);
    connect(m_find, &QLineEdit::returnPressed, this, [this] { Find(); });
    connect(findButton, &QPushButton::clicked, this, [this] { Find(); });
    return findButton;
}

void HistoryDialog::BuildLists(QVBoxLayout& layout) {
    auto* split = new QSplitter(Qt::Vertical);
    m_runs = new QTreeWidget;
    m_runs->setObjectName("runs");
    m_runs->setRootIsDecorated(false);
    // The order must match the strings Reload() gives each item.
    m_runs->setHeaderLabels(
        {"Run", "Started", "Program", "Mode", "Action", "Folder", "Done", "Left", "Gone", "State"});
    m_runs->setSelectionMode(QAbstractItemView::SingleSelection);
    split->addWidget(m_runs);
    auto* filesBox = new QWidget;
    auto* filesLayout = new QVBoxLayout(filesBox);
    filesLayout->setContentsMargins(0, 0, 0, 0);
    m_filesTitle = new QLabel;
    m_filesTitle->setObjectName("filesTitle");
    m_files = new QTreeView;
    m_files->setObjectName("files");
    m_files->setRootIsDecorated(false);
    // With equal heights the view need not measure each row, which matters with many thousands of
    // files.
    m_files->setUniformRowHeights(true);
    m_files->setModel(&m_model);
    filesLayout->addWidget(m_filesTitle);
    filesLayout->addWidget(m_files);
    split->addWidget(filesBox);
    layout.addWidget(split, 1);
}

void HistoryDialog::BuildButtons(QVBoxLayout& layout) {
    m_status = new QLabel;
    m_status->setObjectName("status");
    m_status->setWordWrap(true);
    layout.addWidget(m_status);
    auto* buttons = new QHBoxLayout;
    m_undo = new QPushButton(kUndoButton);
    m_undo->setObjectName("undo");
    auto* refresh = new QPushButton("&Refresh");
    auto* close = new QPushButton("&Close");
    buttons->addWidget(m_undo);
    buttons->addWidget(refresh);
    buttons->addStretch(1);
    buttons->addWidget(close);
    layout.addLayout(buttons);
    // The choice is made at the click, not when connecting: the same button stops a running undo
    // and otherwise starts one.
    connect(m_undo, &QPushButton::clicked, this, [this] { m_job ? StopUndo() : UndoSelected(); });
    connect(refresh, &QPushButton::clicked, this, [this] { Reload(); });
    connect(close, &QPushButton::clicked, this, [this] { reject(); });
}

// Returns an empty optional when there is nothing to read, with the reason already in the status
// line, so callers just return. On success the status line is left as it was.
std::optional<history::Store> HistoryDialog::Open() {
    if (!m_settings.bOn) {
        m_status->setText("The history is turned off (DORVALEX_HISTORY).");
        return std::nullopt;
    }
    if (!QFileInfo::exists(Text(m_settings.path))) {
        m_status->setText("No run is recorded yet.");
        return std::nullopt;
    }
    try {
        // Constructs the store in place inside the optional, so it need not be moved or copied.
        return std::optional<history::Store>(std::in_place, m_settings.path, false);
    } catch (const history::SqliteError& e) {
        m_status->setText("The history cannot be read: " + Text(e.what()));
        return std::nullopt;
    }
}

void HistoryDialog::Reload() {
    // Read before clear(), which deletes the items and the selection with them.
    const std::int64_t selected = SelectedRun();
    m_runs->clear();
    std::optional<history::Store> store = Open();
    if (!store) {
        m_model.Set({}, false);
        return;
    }
    const std::vector<history::RunRow> runs = history::Runs(*store, kRunsShown);
    QTreeWidgetItem* current = nullptr;
    for (const history::RunRow& run : runs) {
        auto* item = new QTreeWidgetItem(
            {QString::number(run.id), Time(run.started), Text(run.program), Text(run.mode),
             Text(run.action), Text(run.source), QString::number(run.nDone),
             QString::number(run.nLeft), QString::number(run.nGone), RunState(run)});
        // The run's number travels with the item as a qint64; SelectedRun() reads it back from the
        // same column and role.
        item->setData(0, Qt::UserRole, QVariant::fromValue<qint64>(run.id));
        m_runs->addTopLevelItem(item);
        // The first item, the newest run, is the fallback, and the run selected before replaces it
        // if still listed. With runs 9, 8, 7 and 7 selected, current is first 9 and ends as 7; if
        // 7 is no longer listed it stays 9.
        if (run.id == selected || current == nullptr) {
            current = item;
        }
    }
    for (int i = 0; i < m_runs->columnCount(); ++i) {
        m_runs->resizeColumnToContents(i);
    }
    if (runs.empty()) {
        m_status->setText("No run is recorded yet.");
    } else if (static_cast<int>(runs.size()) == kRunsShown) {
        m_status->setText(QString("Showing the newest %1 runs.").arg(kRunsShown));
    }
    m_runs->setCurrentItem(current);
    // Called directly as well, because an empty list leaves no current item to signal a change;
    // this call then clears the title and the files and disables the undo button.
    ShowRunFiles();
}

// 0 stands for no selection, and callers test for it before they use the number.
std::int64_t HistoryDialog::SelectedRun() const {
    const QTreeWidgetItem* item = m_runs->currentItem();
    return item ? item->data(0, Qt::UserRole).value<qint64>() : 0;
}

void HistoryDialog::ShowRunFiles() {
    const std::int64_t run = SelectedRun();
    // During an undo the button is the stop button, so it stays enabled until a stop is asked,
    // whichever run is selected. Otherwise it needs a selected run.
    m_undo->setEnabled(m_job ? !m_job->StopAsked() : run != 0);
    if (run == 0) {
        m_filesTitle->clear();
        m_model.Set({}, false);
        return;
    }
    std::optional<history::Store> store = Open();
    if (!store) {
        return;
    }
    std::vector<history::FileRow> files = history::FilesOfRun(*store, run);
    // The count must be taken before the rows are moved into the model on the next line.
    m_filesTitle->setText(QString("Files of run %1 (%2):").arg(run).arg(files.size()));
    m_model.Set(std::move(files), false);
    for (int c = 0; c < 3; ++c) {
        m_files->resizeColumnToContents(c);
    }
}

// Replaces the lower list with the matches from all runs; an empty field brings back the files of
// the selected run. The selection above is not touched, so the undo button still acts on that run
// and not on a file found.
void HistoryDialog::Find() {
    const QString pattern = m_find->text().trimmed();
    if (pattern.isEmpty()) {
        ShowRunFiles();
        return;
    }
    std::optional<history::Store> store = Open();
    if (!store) {
        return;
    }
    std::vector<history::FileRow> files =
        history::Where(*store, FromQString(pattern).str(), kFilesFound);
    QString title = files.empty() ? QString("No recorded file is named %1.").arg(pattern)
                                  : QString("Files named %1 (%2):").arg(pattern).arg(files.size());
    // At the limit there may be older matches that were not fetched, so the title speaks of the
    // newest ones instead of giving a total.
    if (static_cast<int>(files.size()) == kFilesFound) {
        title = QString("Files named %1 (the newest %2):").arg(pattern).arg(kFilesFound);
    }
    m_filesTitle->setText(title);
    m_model.Set(std::move(files), true);
    for (int c = 0; c < 3; ++c) {
        m_files->resizeColumnToContents(c);
    }
    m_files->setFocus();
}

// Asks first, then tells the opener, then starts the job. The end comes back through the event
// queue to UndoEnded(), so this returns while the files are still being put back.
void HistoryDialog::UndoSelected() {
    const std::int64_t run = SelectedRun();
    // The shortcut comes here directly, without the button's check, so a running undo must be
    // refused here too.
    if (run == 0 || m_job) {
        return;
    }
    std::optional<history::Store> store = Open();
    if (!store) {
        return;
    }
    CString what;
    what.Format("run %d", static_cast<int>(run));
    const CString question = RunUndoQuestion(*store, run, what);
    // Closed before the box, which may stay open for long while other programs write the history.
    // The job gets the path, not this store.
    store.reset();
    if (ShowMessageBox(this, {question, "Undo", MB_YESNO | MB_ICONQUESTION}) != IDYES) {
        return;
    }
    // Only after a Yes, so that a No changes nothing for the opener, and before the thread starts,
    // so that the opener has acted before the first file is put back.
    if (m_beforeUndo) {
        m_beforeUndo({run});
    }
    // Made before the job, which receives a pointer to it. The callback given here does nothing.
    m_recorder = std::make_unique<history::Recorder>(m_settings, [](const std::string&) {});
    m_job = std::make_unique<CWindowUndo>(m_settings.path, std::vector<std::int64_t>{run},
                                          m_recorder.get());
    m_undo->setText(kStopButton);
    m_undo->setEnabled(true);
    m_status->setText("Undoing: putting the files back");
    // The callback may run on the job's thread, where widgets must not be touched, so it only
    // posts a call to the window's thread.
    const bool started = m_job->Start([this] {
        QMetaObject::invokeMethod(
            this,
            [this] {
                // Several notices can be queued at once. If the first finds the ended event,
                // UndoEnded() empties m_job, and the later ones must find nothing to do.
                if (!m_job) {
                    return;
                }
                for (const JobEvent& event : m_job->TakeEvents()) {
                    if (event.kind == JobEvent::Kind::ended) {
                        // m_job is gone after this call, hence the return straight out of the
                        // loop.
                        UndoEnded();
                        return;
                    }
                }
            },
            Qt::QueuedConnection);
    });
    if (!started) {
        m_job.reset();
        m_status->setText("No thread could be started for the undo.");
        return;
    }
    // Counts are polled five times a second. UndoEnded() cannot have stopped the timer before this
    // line, as its queued call waits until control is back in the event loop.
    m_progress.start(200);
}

void HistoryDialog::StopUndo() {
    if (!m_job) {
        return;
    }
    // Only a request: m_job stays set until the ended event arrives, and the button is disabled
    // meanwhile.
    m_job->Stop();  // asked again, it changes nothing
    m_undo->setEnabled(false);
    ShowUndoProgress();
}

void HistoryDialog::ShowUndoProgress() {
    if (!m_job) {
        return;
    }
    QString text = "Undoing: putting the files back";
    const std::size_t done = m_job->m_nDone;
    // The two counters are read one after the other while the thread goes on, so the total may lag
    // behind. With 5 done and 3 found this shows "5 of 5", not "5 of 3".
    const std::size_t found = std::max(m_job->m_nFound.load(), done);
    if (found > 0) {
        text += QString(": %1 of %2 files").arg(done).arg(found);
    }
    if (m_job->StopAsked()) {
        text += " (stopping after the file in hand)";
    }
    if (m_bCloseAfterUndo) {
        text += "; the window closes then";
    }
    m_status->setText(text);
}

void HistoryDialog::UndoEnded() {
    m_progress.stop();
    // Taken out of m_job first, so that everything called below sees an idle window: a late notice
    // returns at once, and Reload() enables the button by the selected run again.
    const std::unique_ptr<CWindowUndo> job = std::move(m_job);
    // The error and the result are written by the thread, so they are read only after it has
    // ended.
    job->Join();
    m_undo->setText(kUndoButton);
    // Must come after Join(), since the thread was given this recorder.
    m_recorder.reset();
    // An unreadable history comes first, then a problem that kept the whole undo from happening;
    // only without either do the counts in the result mean something.
    if (!job->m_strError.empty()) {
        m_status->setText("The history cannot be read: " + Text(job->m_strError));
    } else if (!job->m_result.problem.empty()) {
        m_status->setText("Nothing was undone: " + Text(job->m_result.problem));
    } else {
        m_status->setText(ToQString(UndoneText(job->m_result)));
        if (job->m_result.nStayed > 0 || job->m_result.nReplacedStayed > 0) {
            ShowMessageBox(this, {StayedText(job->m_result), "Undo", MB_ICONERROR});
        }
    }
    // Reload() may write its own text into the status line, such as the note on the newest runs,
    // so the outcome of the undo is kept and put back.
    const QString said = m_status->text();
    Reload();
    m_status->setText(said);
    // The close that reject() put off happens last, after the box about files that stayed.
    if (m_bCloseAfterUndo) {
        QDialog::reject();
    }
}

// The close button, the Escape key and closeEvent() all end up here. While an undo runs, the
// window stays open and only asks it to stop; UndoEnded() then closes it.
void HistoryDialog::reject() {
    if (m_job) {
        // As a quit stops a run: the file in hand is finished, and what the undo did not come
        // to is undone by the next undo of the run.
        m_bCloseAfterUndo = true;
        StopUndo();
        return;
    }
    QDialog::reject();
}

void HistoryDialog::closeEvent(QCloseEvent* event) {
    // Ignored so that Qt does not close the window by itself; reject() decides whether it goes now
    // or after the undo.
    event->ignore();
    reject();
}

CHistoryWindow::CHistoryWindow(QWidget* parent, history::Settings settings, BeforeUndo beforeUndo)
    : m_pDialog(
          std::make_unique<HistoryDialog>(parent, std::move(settings), std::move(beforeUndo))) {}

// Defined here, where HistoryDialog is a complete type; the header only declares it, and
// unique_ptr needs the full type to delete it.
CHistoryWindow::~CHistoryWindow() = default;

void CHistoryWindow::Exec() {
    m_pDialog->setWindowModality(Qt::WindowModal);
    QEventLoop loop;
    // Connected before the window is shown. A close put off by a running undo emits no finished
    // signal, so the loop goes on until the dialog really ends.
    QObject::connect(m_pDialog.get(), &QDialog::finished, &loop, &QEventLoop::quit);
    m_pDialog->show();
    m_pDialog->activateWindow();
    // A stop signal or a quit of the program closes it as it closes a box.
    RunAsOpenPrompt(*m_pDialog, loop);
}

QWidget* CHistoryWindow::Widget() const {
    return m_pDialog.get();
}
