// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <QPushButton>

#include "DialogHarness.h"
#include "app/DORVALEXApp.h"

namespace {
using RowList = std::vector<std::pair<std::string, std::string>>;
}

// Drives the main dialog through its own widgets and checks what a user would see and what ends up
// on disk. A script passed to Run acts with mouse and keys inside the modal loop, while Prompts
// records the message boxes and answers the folder browser. The rules live in CONFIG.TQ in the
// temporary working folder, so a test that needs rules writes that file before it creates the
// dialog. Runs go on threads of their own, so a script waits for idle before it looks at results.
// The tests of the argument list and the folder browser's rules need no window.
TEST(ArgumentListTest, OneLeadingDashGoesAndASlashStays) {
    struct Case {
        std::vector<const char*> argv;
        std::vector<std::string> arguments;
    } cases[] = {
        {{"dorvalex"}, {}},
        {{"dorvalex", "/home/me/In"}, {"/home/me/In"}},
        {{"dorvalex", "in", "-COPY"}, {"in", "COPY"}},
        {{"dorvalex", "in", "/COPY"}, {"in", "/COPY"}},
        {{"dorvalex", "--x", ""}, {"-x", ""}},
        {{"dorvalex", "-folder"}, {"folder"}},
    };
    for (const Case& c : cases) {
        CDORVALEXApp app;
        app.m_argc = static_cast<int>(c.argv.size());
        app.m_argv = const_cast<char**>(c.argv.data());
        app.BuildArgumentList();
        std::vector<std::string> got;
        for (const CString& a : app.m_arrArguments) {
            got.push_back(a.str());
        }
        EXPECT_EQ(got, c.arguments);
    }
}

// Any argument sets the folder and starts the batch timer. The tick needs exactly two arguments
// with the second spelled COPY in capitals: "copy" and a third argument both leave it off.
TEST_F(DialogTest, CommandLineSetsFolderTickAndTimer) {
    struct Case {
        std::vector<std::string> args;
        std::string folder;
        bool tick;
        bool timer;
    } cases[] = {
        {{}, "", false, false},
        {{"/abs/folder"}, "/abs/folder", false, true},
        {{"in", "COPY"}, "in", true, true},
        {{"in", "copy"}, "in", false, true},
        {{"in", "Copy"}, "in", false, true},
        {{"in", "COPY", "x"}, "in", false, true},
    };
    for (const Case& c : cases) {
        arguments.RemoveAll();
        for (const std::string& a : c.args) {
            arguments.Add(a);
        }
        ObservedDlg dlg;
        Run(dlg, [&](ObservedDlg& d) {
            EXPECT_EQ(Text(d, IDC_SOURCE_FOLDER), c.folder);
            EXPECT_EQ(static_cast<QCheckBox*>(d.GetDlgItem(IDC_KEEP_ORIGINALS))->isChecked(),
                      c.tick);
            EXPECT_EQ(d.HasTimer(IDT_BATCH_RUN), c.timer);
            EXPECT_EQ(Text(d, IDC_STATUS), "");  // "Static" is never seen
            // Stops the batch run the timer would start, as this test is only about the settings.
            d.KillTimer(IDT_BATCH_RUN);
        });
    }
}

// The sole argument starts a batch run that moves a.pdf by the PDF rule, closes the dialog with
// IDOK and leaves the rules file byte for byte as it was.
TEST_F(DialogTest, BatchRunSortsClosesAndLeavesAnUnchangedRulesFileAlone) {
    MakeFolder(dir / "in");
    MakeFolder(dir / "A");
    WriteFile(dir / "in/a.pdf", "pdf");
    WriteFile(dir / "in/b.txt", "txt");
    // LF ends, a comment line, rules kept after a 0x1A byte, and no write bit.
    const std::string rules =
        "{PDF}{" + (dir / "A") + "}\n# sorted by hand\n{ TXT  }{nowhere}\n\x1a{OLD}{/kept}\n";
    // Writing the rules back would give CRLF line ends and trimmed blanks, as the test of Add
    // shows, so an equal text at the end means the file was not rewritten.
    WriteFile("CONFIG.TQ", rules);
    ::chmod("CONFIG.TQ", 0444);
    arguments.Add(dir / "in");
    ObservedDlg dlg;
    // The script is empty and closeAfter is false: the batch run itself has to close the dialog,
    // and DoModal would not return if it did not.
    const int result = Run(
        dlg, [](ObservedDlg&) {}, false);
    EXPECT_EQ(result, IDOK);
    EXPECT_EQ(ListNames(dir / "A"), std::vector<std::string>{"a.pdf"});
    EXPECT_EQ(ListNames(dir / "in"), std::vector<std::string>{"b.txt"});
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(ReadFile("CONFIG.TQ"), rules);
}

// With no rules file the batch run stops at the check for an extension. The dialog then stays open
// until Run sends Escape, hence IDCANCEL where a finished batch run gives IDOK.
TEST_F(DialogTest, BatchRunStoppedAtACheckLeavesTheDialogOpen) {
    arguments.Add(dir.path());
    ObservedDlg dlg;
    const int result = Run(dlg, [&](ObservedDlg&) {
        ASSERT_TRUE(WaitFor([&] { return !prompts.boxes.empty(); }));
        EXPECT_EQ(prompts.boxes[0].text, "Error, you must specify the files extension to use");
        EXPECT_EQ(prompts.boxes[0].caption, "dorvalex");
        QTest::qWait(200);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(ReadFile("CONFIG.TQ"), "");
}

// A cron job with a typo in the folder learns of it: one line on stderr, exit status 1, and
// no box and no rules file touched.
TEST_F(DialogTest, BatchRunOnAFolderThatCannotBeSortedFailsWithoutABox) {
    WriteFile(dir / "file", "x");
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "out") + "}\r\n");
    struct Case {
        std::string folder;
        std::string cause;
    } cases[] = {
        {dir / "typo", "No such file or directory"},
        {dir / "file", "Not a directory"},
    };
    // The two folders fail for different reasons, ENOENT for a missing name and ENOTDIR for a
    // plain file, and the line on stderr must carry the system's text for each.
    for (const Case& c : cases) {
        arguments.RemoveAll();
        arguments.Add(c.folder);
        ObservedDlg dlg;
        ::testing::internal::CaptureStderr();
        const int result = Run(
            dlg, [](ObservedDlg&) {}, false);
        const std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, IDCANCEL) << c.folder;
        EXPECT_EQ(err, AfxGetAppName().str() + ": cannot sort " + c.folder + ": " + c.cause + "\n");
        EXPECT_TRUE(AnErrorWasReported());
        EXPECT_EQ(dlg.reads, 0);  // no run began
    }
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

// Adding trims blanks at the right end and keeps those on the left, then refills the extension
// array from the rows. "  jpg,png  " ends as "  JPG,PNG", and the loaded "PDF  " loses its blanks
// in the array too.
TEST_F(DialogTest, AddTrimsRightEndsAndRebuildsTheArraysFromTheRows) {
    WriteFile("CONFIG.TQ", "{PDF  }{/a}\r\n");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        EXPECT_EQ(Rows(d), (RowList{{"PDF", "/a"}}));
        EXPECT_EQ(d.m_arrExtensions[0].str(), "PDF  ");  // the array keeps the blanks
        // The destination edit is read-only to the user, so the test sets the member and copies it
        // to the control; UpdateData(FALSE) goes from members to controls.
        d.m_strDestination = "  /dest  ";
        d.CDialog::UpdateData(FALSE);
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "  jpg,png  ");
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "  JPG,PNG  ");  // typed letters become capitals
        Click(d, IDC_ADD_RULE);
        EXPECT_EQ(Rows(d), (RowList{{"PDF", "/a"}, {"  JPG,PNG", "  /dest"}}));
        EXPECT_EQ(d.m_arrExtensions[0].str(), "PDF");  // rebuilt from the rows
        EXPECT_EQ(d.m_arrExtensions[1].str(), "  JPG,PNG");
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "");
        EXPECT_EQ(Text(d, IDC_DEST_FOLDER), "");
        EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(IDC_EXTENSIONS));
        EXPECT_EQ(d.m_nNextRow, 2);

        // Empty inputs are ignored without a word, and the edits keep their text.
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "   ");
        d.GetDlgItem(IDC_BROWSE_SOURCE)->setFocus();
        Click(d, IDC_ADD_RULE);
        EXPECT_EQ(Rows(d).size(), 2u);
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "   ");
    });
    EXPECT_TRUE(prompts.boxes.empty());
    EXPECT_EQ(ReadFile("CONFIG.TQ"), "{PDF}{/a}\r\n{  JPG,PNG}{  /dest}\r\n");
}

// Of the two PDF rows only the first goes, although the destination given belongs to neither; the
// row pdf differs in case and stays.
TEST_F(DialogTest, RemoveTakesTheFirstCaseSensitiveMatchWhateverTheDestination) {
    WriteFile("CONFIG.TQ", "{PDF}{/a}\r\n{pdf}{/b}\r\n{PDF}{/c}\r\n{DOC}{/d}\r\n");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        // Fills both edits through the members, since typing would turn the extension into
        // capitals and the destination edit takes no typing.
        auto remove = [&](const char* ext, const char* dest) {
            d.m_strExtensions = ext;
            d.m_strDestination = dest;
            d.CDialog::UpdateData(FALSE);
            Click(d, IDC_REMOVE_RULE);
        };
        remove("PDF", "/elsewhere");
        EXPECT_EQ(Rows(d), (RowList{{"pdf", "/b"}, {"PDF", "/c"}, {"DOC", "/d"}}));
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "");  // the refill empties both edits
        EXPECT_EQ(d.m_nNextRow, 3);

        remove("XLS", "/x");  // no match: nothing changes, focus to the extension edit
        EXPECT_EQ(Rows(d).size(), 3u);
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "XLS");
        EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(IDC_EXTENSIONS));

        remove("DOC", "");  // an empty destination: ignored
        EXPECT_EQ(Rows(d).size(), 3u);
    });
}

// A double click or Space copies a row into the edits; making a row current or pressing a key such
// as X does not.
TEST_F(DialogTest, RowsLoadByDoubleClickAndSpaceOnly) {
    WriteFile("CONFIG.TQ", "{PDF}{/a}\r\n{DOC}{/b}\r\n");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        QTreeWidget* list = List(d);
        // The tick changed without anything reading the controls is reset by a load.
        static_cast<QCheckBox*>(d.GetDlgItem(IDC_KEEP_ORIGINALS))->setChecked(true);
        const QRect row1 = list->visualItemRect(list->topLevelItem(1));
        ASSERT_TRUE(row1.isValid()) << list->geometry().width() << "x" << list->geometry().height();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, row1.center());
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, row1.center());
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "DOC");
        EXPECT_EQ(Text(d, IDC_DEST_FOLDER), "/b");
        EXPECT_FALSE(static_cast<QCheckBox*>(d.GetDlgItem(IDC_KEEP_ORIGINALS))->isChecked());

        list->setFocus();
        list->setCurrentItem(list->topLevelItem(0));
        QTest::keyClick(list, Qt::Key_X);
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "DOC");
        QTest::keyClick(list, Qt::Key_Space);
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "PDF");
        EXPECT_EQ(Text(d, IDC_DEST_FOLDER), "/a");
    });
}

// Both browse buttons start where the last successful pick ended, whichever button made it.
TEST_F(DialogTest, PickersShareTheLastFolder) {
    MakeFolder(dir / "In");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "pdf");
        prompts.answers = {CString(dir / "In"), std::nullopt, CString("/dest")};
        d.GetDlgItem(IDC_BROWSE_DEST)->setFocus();
        Click(d, IDC_BROWSE_SOURCE);
        EXPECT_EQ(Text(d, IDC_SOURCE_FOLDER), dir / "In");
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "PDF");  // typed text survives the browse
        EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(IDC_EXTENSIONS));

        d.GetDlgItem(IDC_WATCH)->setFocus();
        Click(d, IDC_BROWSE_DEST);  // cancelled
        EXPECT_EQ(Text(d, IDC_DEST_FOLDER), "");
        Click(d, IDC_BROWSE_DEST);
        EXPECT_EQ(Text(d, IDC_DEST_FOLDER), "/dest");
        EXPECT_EQ(Text(d, IDC_SOURCE_FOLDER), dir / "In");
    });
    // The first browse starts at "/" because SetUp emptied the shared folder. The cancelled one
    // leaves it at In, so the third starts there again.
    EXPECT_EQ(prompts.browseStarts, (std::vector<std::string>{"/", dir / "In", dir / "In"}));
    EXPECT_EQ(prompts.browseTitles[0], "Select folder to sort ");
    EXPECT_EQ(prompts.browseTitles[1],
              "Select destination folder where copy/move files with specified extensions");
}

TEST(DirectoryBrowseTest, TitleAndInitialFolderRules) {
    // A static that outlives the tests that set it. This test has no fixture to empty it, so it is
    // done by hand.
    CDirectoryBrowse::s_strLastFolder.Empty();
    // An empty title given to the constructor is replaced by a default, while SetTitle takes an
    // empty one as it is.
    CDirectoryBrowse untitled(CString(), CString(), true);
    EXPECT_EQ(untitled.m_strTitle.str(), "Select Directory");
    untitled.SetTitle(CString());
    EXPECT_EQ(untitled.m_strTitle.str(), "");
    // With true the folder is set only while none is set: "/a" goes in, "/b" does not. With false
    // it replaces what is there.
    CDirectoryBrowse::SetInitialFolder("/a", true);
    CDirectoryBrowse::SetInitialFolder("/b", true);
    EXPECT_EQ(CDirectoryBrowse::s_strLastFolder.str(), "/a");
    CDirectoryBrowse::SetInitialFolder("/b", false);
    EXPECT_EQ(CDirectoryBrowse::s_strLastFolder.str(), "/b");
}

// The destination folder does not exist, so each of the two files brings an error box, and Done!
// still follows as the third.
TEST_F(DialogTest, ExecuteShowsProgressAndErrorsThenDone) {
    MakeFolder(dir / "in");
    WriteFile(dir / "in/B.PDF", "x");
    WriteFile(dir / "in/a.pdf", "x");
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "missing") + "}\r\n");
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Edit(d, IDC_EXTENSIONS)->setFocus();
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "typed");
        QTest::keyClick(Edit(d, IDC_EXTENSIONS), Qt::Key_Return);  // Enter runs "Execute"
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_EQ(Text(d, IDC_SOURCE_FOLDER), dir / "in/");
        EXPECT_EQ(Text(d, IDC_EXTENSIONS), "");
        EXPECT_EQ(Text(d, IDC_STATUS), "");
    });
    ASSERT_EQ(prompts.boxes.size(), 3u);
    EXPECT_EQ(prompts.boxes[0].caption, "Copy error");
    EXPECT_NE(prompts.boxes[0].text.find("B.PDF"), std::string::npos);
    // The run's own text, with how far it is.
    EXPECT_EQ(prompts.boxes[0].statusShown.rfind("Move files PDF in " + (dir / "missing"), 0), 0u)
        << prompts.boxes[0].statusShown;
    EXPECT_EQ(prompts.boxes[2].text, "Done!");
    EXPECT_EQ(prompts.boxes[2].caption, "Information");
}

// Escape during a move across file systems stops it as the tool's SIGINT does: the file in hand
// finished, the copies flushed and their originals deleted, nothing in two places, every file
// whole in one of them; the window stays and says how far the run came.
TEST_F(DialogTest, EscapeDuringAMoveAcrossFileSystemsLeavesNothingInTwoPlaces) {
    MakeFolder(dir / "in");
    // A tmpfs is a file system of its own, so a move into it has to copy and then delete. 16u <<
    // 20 is 16 MiB.
    if (!dir.MountTmpfs("disk", 16u << 20)) {
        GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    }
    for (int i = 0; i < 50; ++i) {
        WriteFile(dir / ("in/f" + std::to_string(100 + i) + ".pdf"), std::to_string(i));
    }
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "disk") + "}\r\n");
    // Lets ten files pass and holds the worker after the copy of the eleventh. That file is
    // finished once released, so 11 are done and 50 - 11 = 39 are not reached.
    Gate gate(TransferStep::afterCopy, 10);
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Click(d, IDC_EXECUTE);
        ASSERT_TRUE(WaitFor([&] { return gate.Waiting(); }));
        // Escape has to arrive while the worker is held; after Release the run might be through
        // more files, or all of them, before the stop is seen.
        QTest::keyClick(d.GetWidget(), Qt::Key_Escape);
        gate.Release();
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_EQ(Text(d, IDC_STATUS), "Stopped: 11 files done, 39 not reached");
    });
    EXPECT_EQ(ListNames(dir / "disk").size(), 11u);
    EXPECT_EQ(ListNames(dir / "in").size(), 39u);
    for (int i = 0; i < 50; ++i) {
        const std::string name = "f" + std::to_string(100 + i) + ".pdf";
        EXPECT_NE(Exists(dir / ("in/" + name)), Exists(dir / ("disk/" + name))) << name;
        EXPECT_TRUE(
            WholeAtSourceOrTarget(dir / ("in/" + name), dir / ("disk/" + name), std::to_string(i)));
    }
    EXPECT_TRUE(prompts.boxes.empty());
}

// Three ways out, Escape, closing the window and the IDCANCEL button, end with IDCANCEL. A rule
// added earlier is in the file all the same.
TEST_F(DialogTest, EscapeQuitsWithoutReadingTheControlsAndStillSaves) {
    WriteFile("CONFIG.TQ", "{PDF}{/a}\r\n");
    ObservedDlg dlg;
    const int result = Run(dlg, [&](ObservedDlg& d) {
        d.m_strDestination = "/b";
        d.CDialog::UpdateData(FALSE);
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "doc");
        Click(d, IDC_ADD_RULE);
        QTest::keyClicks(Edit(d, IDC_EXTENSIONS), "never read");
        // Counted from here, after the Add, so that what remains is what closing does: no read,
        // and the text typed last is lost.
        d.reads = 0;
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.reads, 0);
    EXPECT_EQ(ReadFile("CONFIG.TQ"), "{PDF}{/a}\r\n{DOC}{/b}\r\n");

    ObservedDlg closed;
    EXPECT_EQ(Run(
                  closed, [](ObservedDlg& d) { d.GetWidget()->close(); }, false),
              IDCANCEL);
    ObservedDlg quit;
    EXPECT_EQ(Run(
                  quit, [](ObservedDlg& d) { Click(d, IDCANCEL); }, false),
              IDCANCEL);
    EXPECT_TRUE(prompts.boxes.empty());
}

// With the write bit gone, Add cannot save and one box gives the cause; the file keeps its old
// text. In auto mode the same failure shows no box.
TEST_F(DialogTest, AReadOnlyRulesFileShowsTheCauseUnlessInAutoMode) {
    WriteFile("CONFIG.TQ", "{PDF}{/a}\r\n");
    ::chmod("CONFIG.TQ", 0444);
    ObservedDlg dlg;
    Run(dlg, [](ObservedDlg& d) {
        d.m_strDestination = "/b";
        d.m_strExtensions = "DOC";
        d.CDialog::UpdateData(FALSE);
        Click(d, IDC_ADD_RULE);
    });
    ASSERT_EQ(prompts.boxes.size(), 1u);
    EXPECT_EQ(prompts.boxes[0].text,
              "ERROR: Impossible to write file CONFIG.TQ\n\nAccess to CONFIG.TQ was denied.\n\n"
              "Informarmation not saved.");
    EXPECT_EQ(prompts.boxes[0].caption, "dorvalex");
    EXPECT_EQ(ReadFile("CONFIG.TQ"), "{PDF}{/a}\r\n");

    ObservedDlg silent;
    Run(silent, [](ObservedDlg& d) {
        // Set by hand instead of through arguments, which would also start the batch timer.
        d.m_bAutoMode = TRUE;
        d.m_strDestination = "/b";
        d.m_strExtensions = "DOC";
        d.CDialog::UpdateData(FALSE);
        Click(d, IDC_ADD_RULE);
    });
    // The boxes of both dialogs collect in the same list: still one means the second dialog showed
    // none.
    EXPECT_EQ(prompts.boxes.size(), 1u);
}

TEST_F(DialogTest, TemplateLayoutAndListColumns) {
    ObservedDlg dlg;
    Run(dlg, [&](ObservedDlg& d) {
        QTreeWidget* list = List(d);
        EXPECT_EQ(list->headerItem()->text(0), "File extensions");
        EXPECT_EQ(list->headerItem()->text(1), "Destination folders");
        EXPECT_EQ(list->columnWidth(0), 240);
        EXPECT_EQ(list->columnWidth(1), 300);
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
        EXPECT_EQ(list->selectionBehavior(), QAbstractItemView::SelectRows);
        EXPECT_TRUE(Edit(d, IDC_SOURCE_FOLDER)->isReadOnly());
        EXPECT_TRUE(Edit(d, IDC_DEST_FOLDER)->isReadOnly());
        EXPECT_FALSE(Edit(d, IDC_EXTENSIONS)->isReadOnly());
        EXPECT_EQ(QApplication::focusWidget(), d.GetDlgItem(IDC_BROWSE_SOURCE));
        Edit(d, IDC_EXTENSIONS)->setFocus();  // off the buttons, "Execute" is the default
        EXPECT_TRUE(static_cast<QPushButton*>(d.GetDlgItem(IDC_EXECUTE))->isDefault());
        // The tab order follows the template.
        const int order[] = {IDC_BROWSE_SOURCE, IDC_SOURCE_FOLDER, IDC_KEEP_ORIGINALS,
                             IDC_EXTENSIONS,    IDC_BROWSE_DEST,   IDC_DEST_FOLDER,
                             IDC_ADD_RULE,      IDC_REMOVE_RULE,   IDC_RULES_LIST,
                             IDC_EXECUTE,       IDCANCEL,          IDC_WATCH};
        std::vector<int> chain;
        QWidget* w = d.GetDlgItem(IDC_BROWSE_SOURCE);
        // Walks Qt's focus chain from the first control and notes the listed ones as they come,
        // passing over other widgets. The chain is a ring, so the walk ends at twelve hits, with
        // 200 steps as the limit if one is missing.
        for (int steps = 0; steps < 200 && chain.size() < std::size(order); ++steps) {
            for (int id : order) {
                if (d.GetDlgItem(id) == w) {
                    chain.push_back(id);
                }
            }
            w = w->nextInFocusChain();
        }
        EXPECT_EQ(chain, std::vector<int>(std::begin(order), std::end(order)));
        EXPECT_FALSE(d.GetWidget()->windowIcon().isNull());
        EXPECT_TRUE(d.GetWidget()->windowTitle().startsWith("DORVALEX V.1.2"));
    });
}

namespace {

// A dialog of one button whose handler fails, and a data exchange with a control that the
// template does not have.
class FailingDlg : public CDialog {
public:
    FailingDlg() : CDialog(Template()) {}
    // Static, as the constructor passes the template to the base class before this object's own
    // members exist.
    static const DialogTemplate& Template() {
        static const DialogTemplate t{
            1,
            "failing",
            100,
            50,
            {{7, ControlKind::pushButton, "Fail", 5, 5, 40, 14, kTabStop},
             {8, ControlKind::pushButton, "Bind", 50, 5, 40, 14, kTabStop}}};
        return t;
    }
    void OnFail() { throw std::runtime_error("The handler failed."); }
    // The flag lets the exchange reach for the missing control only after this click, so an
    // exchange that runs earlier passes without an error.
    void OnBind() {
        bBindClicked = true;
        UpdateData(TRUE);
    }
    void DoDataExchange(CDataExchange* pDX) override {
        if (bBindClicked) {
            DDX_Control(pDX, 99, control);
        }
    }
    bool bBindClicked = false;
    CWnd control;

protected:
    const std::vector<MessageMapEntry>& GetMessageMap() const override {
        static const std::vector<MessageMapEntry> map = {
            ON_BN_CLICKED(7, &FailingDlg::OnFail),
            ON_BN_CLICKED(8, &FailingDlg::OnBind),
        };
        return map;
    }
};

}  // namespace

// Each click ends in an exception, and each is expected to show as a box with its text while the
// dialog stays open for the next click.
TEST_F(DialogTest, WhatAHandlerThrowsIsShownAndTheDialogCarriesOn) {
    FailingDlg dlg;
    prompts.dialog = nullptr;
    // Run takes an ObservedDlg, so the script is queued by hand; it fires once DoModal runs its
    // event loop.
    QTimer::singleShot(0, [&] {
        Click(dlg, 7);
        Click(dlg, 8);  // an unknown control in the data exchange fails loudly
        EXPECT_NE(dlg.GetSafeHwnd(), 0u);
        dlg.EndDialog(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(prompts.boxes.size(), 2u);
    EXPECT_EQ(prompts.boxes[0].text, "The handler failed.");
    EXPECT_EQ(prompts.boxes[0].caption, "dorvalex");
    EXPECT_NE(prompts.boxes[1].text.find("unknown control 99"), std::string::npos);
    EXPECT_FALSE(dlg.control.IsBound());
}

// Ctrl+Z asks, in a Yes/No box naming the files and the folder, to undo the dialog's last run;
// "No" does nothing; "Yes" puts back what can go back and lists what could not.
TEST_F(DialogTest, CtrlZUndoesTheLastRunFromThisDialogAfterAYesNoBox) {
    ::setenv("DORVALEX_HISTORY", (dir / "history.sqlite3").c_str(), 1);
    MakeFolder(dir / "in");
    MakeFolder(dir / "A");
    WriteFile(dir / "in/a.pdf", "a");
    WriteFile(dir / "in/b.pdf", "b");
    WriteFile(dir / "in/c.txt", "c");
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
    // Used up by the Yes/No boxes alone: the first question gets No, the second Yes, and the last
    // finds the queue empty, which counts as No.
    prompts.replies = {IDNO, IDYES};
    // The dialog is created while DORVALEX_HISTORY is set and the variable goes right after, so
    // the path has to be taken during construction.
    ObservedDlg dlg;
    ::unsetenv("DORVALEX_HISTORY");
    Run(dlg, [&](ObservedDlg& d) {
        QTest::keyClick(d.GetWidget(), Qt::Key_Z, Qt::ControlModifier);  // nothing yet
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        Execute(d);
        EXPECT_EQ(ListNames(dir / "A"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
        // A new file now holds the name b.pdf in the source folder. The undo must not overwrite
        // it, so of the two files moved just a.pdf goes back.
        WriteFile(dir / "in/b.pdf", "a new b");  // its old name taken: b stays
        QTest::keyClick(d.GetWidget(), Qt::Key_Z, Qt::ControlModifier);  // "No"
        EXPECT_EQ(ListNames(dir / "A").size(), 2u);
        QTest::keyClick(d.GetWidget(), Qt::Key_Z, Qt::ControlModifier);  // "Yes"
        ASSERT_TRUE(WaitIdle(d));
        EXPECT_EQ(Text(d, IDC_STATUS), "Undone: 1 file, 1 file could not go back");
        // What stayed is offered again, to retry once its name is free ("No" here).
        QTest::keyClick(d.GetWidget(), Qt::Key_Z, Qt::ControlModifier);
    });
    const std::string question =
        "Undo the last run from this window: 2 files back to " + (dir / "in") + "?";
    // Six boxes in order: nothing to undo, the run's Done!, the question answered No, the same
    // answered Yes, the list of what stayed, and the question for the one file left.
    ASSERT_EQ(prompts.Texts(),
              (std::vector<std::string>{
                  "There is no run from this window to undo.", "Done!", question, question,
                  "1 file could not go back:\n\n" + (dir / "A/b.pdf") + ": its old name is taken",
                  "Undo the last run from this window: 1 file back to " + (dir / "in") + "?"}));
    EXPECT_EQ(prompts.boxes[2].style, MB_YESNO | MB_ICONQUESTION);
    EXPECT_EQ(ListNames(dir / "in"), (std::vector<std::string>{"a.pdf", "b.pdf", "c.txt"}));
    EXPECT_EQ(ReadFile(dir / "in/b.pdf"), "a new b");
    EXPECT_EQ(ListNames(dir / "A"), std::vector<std::string>{"b.pdf"});
}

// A history that cannot be written is said once, in a box; the files are sorted all the same.
TEST_F(DialogTest, AnUnwritableHistoryIsSaidOnceInABox) {
    // 4096 bytes of z lack the header SQLite expects, so the file cannot be used as a database.
    WriteFile(dir / "corrupt.sqlite3", std::string(4096, 'z'));
    ::setenv("DORVALEX_HISTORY", (dir / "corrupt.sqlite3").c_str(), 1);
    MakeFolder(dir / "in");
    MakeFolder(dir / "A");
    WriteFile("CONFIG.TQ", "{PDF}{" + (dir / "A") + "}\r\n");
    ObservedDlg dlg;
    ::unsetenv("DORVALEX_HISTORY");
    Run(dlg, [&](ObservedDlg& d) {
        d.m_strSourceFolder = dir / "in";
        d.CDialog::UpdateData(FALSE);
        // Two runs in one dialog: the second meets the same unusable history yet gives no second
        // warning, which makes three boxes in all.
        for (const char* name : {"in/a.pdf", "in/b.pdf"}) {
            WriteFile(dir / name, "x");
            Execute(d);
        }
    });
    ASSERT_EQ(prompts.boxes.size(), 3u);
    EXPECT_EQ(prompts.boxes[0].text.rfind(
                  "The history cannot be written: " + (dir / "corrupt.sqlite3"), 0),
              0u)
        << prompts.boxes[0].text;
    EXPECT_EQ(prompts.boxes[1].text, "Done!");
    EXPECT_EQ(prompts.boxes[2].text, "Done!");
    EXPECT_EQ(ListNames(dir / "A"), (std::vector<std::string>{"a.pdf", "b.pdf"}));
}
