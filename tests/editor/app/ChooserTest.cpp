// The installation chooser and the add-installation wizard, driven as the user drives them.
#include "AppTestSupport.h"
#include "editor/app/CINSTChooser.h"
#include "editor/app/InstallationsFile.h"
#include "editor/app/Intro.h"

#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTreeWidget>

using apptest::PromptLog;
using apptest::WorkingFolder;

namespace {

// Chooser tests lay game folders and usually a list file into a WorkingFolder, then construct
// Intro, which reads the list and probes the current row while it is being built, so the files
// have to be in place first. The tests then change the current row or call the button handlers,
// and read the outcome from Intro's widgets and fields, its init signal and the bytes written
// back. Wizard tests fill in a CINSTChooser directly and check what it accepts. Message boxes end
// up in a PromptLog as "title|text", and its answerYes decides how questions are answered.
const QString kSA = "<font color='dark blue'>San Andreas Found!</font>";
const QString kVC = "<font color='dark blue'>Vice City Found!</font>";
const QString kIII = "<font color='dark blue'>GTA III Found!</font>";
// The chooser's failure text ends in an exclamation mark. The wizard's does not, so OkRules spells
// out its own string instead of using this one.
const QString kRed = "<font color='red'>Invalid GTA Installation!</font>";

// A folder holding just the named dat files (relative paths such as "data/gta.dat").
QString datFolder(const WorkingFolder& wf, const QString& name, const QStringList& dats)
{
    // The root is created even when dats is empty. A "no dat file" case therefore probes a folder
    // that exists, which the chooser treats differently from a missing one.
    const QString root = wf.path(name);
    QDir().mkpath(root);
    for (const QString& dat : dats) {
        // QFile does not create directories, so the parent is made first: for "data/gta.dat" that
        // is root/data.
        QDir().mkpath(QFileInfo(root + '/' + dat).path());
        QFile f(root + '/' + dat);
        // Opening for writing is enough to create the file. It stays empty, so the games are
        // recognised by which files exist, not by what they hold. EXPECT is used because a fatal
        // ASSERT cannot return from a function that has a result.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    }
    return root;
}

// The value of current is a zero-based row index and ends up in the Default tag, which picks the
// row Intro starts on.
void writeList(const WorkingFolder& wf, const QList<InstallationsFile::Row>& rows, int current)
{
    wf.write("Kestrel.ini", InstallationsFile::serialize(rows, current));
}

// Gives -1 when the list has no current item, so a comparison with a row number also proves that
// some row is current.
int currentRow(const Intro& intro)
{
    return intro.installList->indexOfTopLevelItem(intro.installList->currentItem());
}

} // namespace

TEST(ChooserTest, ShowsTheFileAndProbesTheDefaultRow)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    const QString vc = datFolder(wf, "vc", {"data/gta_vc.dat"});
    // The default is the middle of three rows. That shows the index from the file is used rather
    // than the first row, and it leaves a neighbour on each side, so both move buttons must be
    // enabled.
    writeList(wf, {{wf.path("missing"), "Gone"}, {sa, "San Andreas"}, {vc, "Vice"}}, 1);

    Intro intro;
    EXPECT_EQ(intro.windowTitle(), "Kestrel v0.21b");
    EXPECT_EQ(intro.minimumSize(), QSize(533, 403));
    EXPECT_EQ(intro.maximumSize(), QSize(533, 403));
    ASSERT_EQ(intro.installList->topLevelItemCount(), 3);
    EXPECT_EQ(intro.installList->topLevelItem(1)->text(1), "San Andreas");
    // Column 0 holds the folder and column 1 the name. The folder stays readable through text(0)
    // although the user sees only the name.
    EXPECT_TRUE(intro.installList->isColumnHidden(0));
    EXPECT_EQ(currentRow(intro), 1);
    EXPECT_TRUE(intro.okButton->isEnabled());
    // Game kinds are 1 for GTA III, 2 for Vice City and 3 for San Andreas. No row has been
    // selected by the test, so this value comes from the probe made during construction.
    EXPECT_EQ(intro.gameKind, 3);
    EXPECT_EQ(intro.rootFolder, sa);
    EXPECT_EQ(intro.statusLabel->text(), kSA);
    EXPECT_TRUE(intro.moveUpButton->isEnabled());
    EXPECT_TRUE(intro.moveDownButton->isEnabled());
}

TEST(ChooserTest, DefaultsThatNameNoRowLeaveRowZeroCurrent)
{
    // With a single row, "-1" lies below the range, "20" lies past it and "x" is no number. The
    // empty value leaves the Default tag out altogether.
    for (const QByteArray& def : {QByteArray("-1"), QByteArray("20"), QByteArray("x"), QByteArray()}) {
        WorkingFolder wf;
        const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
        // The text is put together by hand because serialize takes an int and could not produce
        // "x" or a list without a Default tag.
        QByteArray text = "<Installs>\r\n<Loc ID=0>" + sa.toLatin1() + "</Loc><Name ID=0>A</Name>\r\n";
        if (!def.isEmpty())
            text += "<Default>" + def + "</Default>";
        // The name is in lower case here and capitalised in the other tests, so the list has to be
        // found under either spelling even where file names are case-sensitive.
        wf.write("kestrel.ini", text);
        Intro intro;
        EXPECT_EQ(currentRow(intro), 0) << def.constData();
        EXPECT_TRUE(intro.okButton->isEnabled());
        // The only row is both first and last, so it can move neither way.
        EXPECT_FALSE(intro.moveUpButton->isEnabled());
        EXPECT_FALSE(intro.moveDownButton->isEnabled());
    }
}

TEST(ChooserTest, WithoutAFileAddIsTheDefaultButton)
{
    WorkingFolder wf;
    Intro intro;
    EXPECT_EQ(intro.installList->topLevelItemCount(), 0);
    EXPECT_FALSE(intro.okButton->isEnabled());
    const auto buttons = intro.findChildren<QPushButton*>();
    // The button is found by its text, including the ampersand that marks its shortcut key.
    // Changing either in the dialog means changing this string.
    auto add = std::find_if(buttons.begin(), buttons.end(), [](QPushButton* b) { return b->text() == "&Add..."; });
    // This has to be fatal, because the next line dereferences the iterator.
    ASSERT_NE(add, buttons.end());
    EXPECT_TRUE((*add)->isDefault());
}

// One probe case: the dat files put into a fresh folder, and the state expected from the chooser
// once that folder's row becomes current.
struct ProbeCase {
    const char* what;
    QStringList dats;
    bool ok;
    int kind;        // 0: kept from before
    QString status;
};

// The cases with two dat files fix the precedence: Vice City beats GTA III, and GTA III beats San
// Andreas. With gta.dat and gta3.dat both present, the result is kind 1.
TEST(ChooserTest, ProbeOrderAndStatusTexts)
{
    const ProbeCase cases[] = {
        {"san andreas", {"data/gta.dat"}, true, 3, kSA},
        {"gta iii", {"data/gta3.dat"}, true, 1, kIII},
        {"vice city", {"data/gta_vc.dat"}, true, 2, kVC},
        {"vice city wins over gta iii", {"data/gta3.dat", "data/gta_vc.dat"}, true, 2, kVC},
        {"gta iii wins over san andreas", {"data/gta.dat", "data/gta3.dat"}, true, 1, kIII},
        {"dat file names in capitals", {"DATA/GTA.DAT"}, true, 3, kSA},
        {"no dat file", {}, false, 0, kRed},
    };
    for (const ProbeCase& c : cases) {
        WorkingFolder wf;
        // Row 0 is a GTA III folder, so gameKind is known to be 1 before the probed row is
        // selected. A failed probe must leave that 1 alone and not reset it.
        const QString known = datFolder(wf, "known", {"data/gta3.dat"});
        const QString probed = datFolder(wf, "probed", c.dats);
        writeList(wf, {{known, "Known"}, {probed, "Probed"}}, 0);
        Intro intro;
        ASSERT_EQ(intro.gameKind, 1);
        // Changing the current item is what sets off the probe; no click is needed.
        intro.installList->setCurrentItem(intro.installList->topLevelItem(1));
        EXPECT_EQ(intro.okButton->isEnabled(), c.ok) << c.what;
        // A kind of 0 in the table means a failed probe, for which the earlier 1 is expected. The
        // plain "gta iii" case also expects 1, so there it is the rootFolder check that shows the
        // new row was probed.
        EXPECT_EQ(intro.gameKind, c.kind ? c.kind : 1) << c.what;
        EXPECT_EQ(intro.statusLabel->text(), c.status) << c.what;
        EXPECT_EQ(intro.rootFolder, probed) << c.what; // an existing folder is taken either way
    }
}

TEST(ChooserTest, AMissingFolderKeepsTheFolderProbedBefore)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    writeList(wf, {{sa, "SA"}, {wf.path("gone"), "Gone"}, {"x", "One letter"}}, 0);
    Intro intro;
    intro.installList->setCurrentItem(intro.installList->topLevelItem(1));
    EXPECT_FALSE(intro.okButton->isEnabled());
    // Unlike an existing folder without dat files, a folder that does not exist is not taken over,
    // so rootFolder still names the one from row 0.
    EXPECT_EQ(intro.rootFolder, sa);
    EXPECT_EQ(intro.statusLabel->text(), kRed);
    // One character: the label keeps its text.
    intro.installList->setCurrentItem(intro.installList->topLevelItem(0));
    // The step back to row 0 put the San Andreas text on the label. Had the test come straight
    // from row 1, the label would still be red and could not show that a one-character path leaves
    // it untouched.
    intro.installList->setCurrentItem(intro.installList->topLevelItem(2));
    EXPECT_EQ(intro.statusLabel->text(), kSA);
    // The button does not follow the label here: the text still reports a found game while OK is
    // disabled.
    EXPECT_FALSE(intro.okButton->isEnabled());
}

TEST(ChooserTest, MovingTheCurrentRowWithTheKeyboardProbesIt)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    const QString vc = datFolder(wf, "vc", {"data/gta_vc.dat"});
    writeList(wf, {{sa, "SA"}, {vc, "VC"}}, 0);
    Intro intro;
    intro.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&intro));
    intro.installList->setFocus();
    // The key goes to the list itself, so the row changes through the widget's own navigation
    // rather than through setCurrentItem.
    QTest::keyClick(intro.installList, Qt::Key_Down);
    ASSERT_EQ(currentRow(intro), 1);
    EXPECT_EQ(intro.gameKind, 2);
    EXPECT_EQ(intro.rootFolder, vc);

    QSignalSpy init(&intro, &Intro::init);
    QTest::mouseClick(intro.okButton, Qt::LeftButton);
    EXPECT_EQ(init.size(), 1);
    // The list was written with row 0 as default, so reading back 1 shows that OK saves the row
    // that is current at that moment.
    EXPECT_EQ(InstallationsFile::read().defaultRow, 1);
}

TEST(ChooserTest, OkWritesTheListAndEmitsInit)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    writeList(wf, {{sa, "SA"}, {"/nowhere", "Gone"}}, 0);
    Intro intro;
    // The moved row stays current and travels with the selection: SA goes from row 0 to row 1.
    // Being last now, it can only move up.
    intro.moveDown();
    EXPECT_EQ(currentRow(intro), 1);
    EXPECT_EQ(intro.installList->topLevelItem(0)->text(1), "Gone");
    EXPECT_FALSE(intro.moveDownButton->isEnabled());
    EXPECT_TRUE(intro.moveUpButton->isEnabled());
    QSignalSpy init(&intro, &Intro::init);
    intro.nextClick();
    EXPECT_EQ(init.size(), 1);
    // IDs are given out again by position, so Gone becomes 0 and SA becomes 1. A row whose folder
    // does not exist is still written, and no line break follows the Default tag.
    EXPECT_EQ(wf.bytes("Kestrel.ini"),
              "<Installs>\r\n<Loc ID=0>/nowhere</Loc><Name ID=0>Gone</Name>\r\n<Loc ID=1>" + sa.toLatin1()
                  + "</Loc><Name ID=1>SA</Name>\r\n<Default>1</Default>");
}

// A hand-edited row the file cannot keep is named before it is dropped, and No keeps it.
TEST(ChooserTest, RowsTheFileCannotKeepAreNamedBeforeOk)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    // The second name holds a closing Loc tag. Reading takes everything up to the closing Name
    // tag, so the row loads as "B</Loc>", a name that the saving side refuses.
    const QByteArray hand = "<Installs>\r\n<Loc ID=0>" + sa.toLatin1()
                            + "</Loc><Name ID=0>SA</Name>\r\n"
                              "<Loc ID=1>/b</Loc><Name ID=1>B</Loc></Name>\r\n<Default>0</Default>";
    wf.write("Kestrel.ini", hand);
    Intro intro;
    ASSERT_EQ(intro.installList->topLevelItemCount(), 2);
    EXPECT_EQ(intro.installList->topLevelItem(1)->text(1), "B</Loc>");
    QSignalSpy init(&intro, &Intro::init);

    PromptLog prompts;
    // The answer has to be set before nextClick, because the question is asked and answered inside
    // that call.
    prompts.answerYes = false;
    intro.nextClick();
    ASSERT_EQ(prompts.asked.size(), 1);
    // A refused row is listed as its name in quotes, its folder in brackets and then the reason,
    // so the user can tell which row to edit.
    EXPECT_TRUE(prompts.asked[0].contains("\"B</Loc>\" (/b): The name may not hold the text \"</Loc>\""))
        << prompts.asked[0].toStdString();
    EXPECT_TRUE(prompts.asked[0].startsWith("Kestrel v0.21b|These rows cannot be kept in the list of installations"))
        << prompts.asked[0].toStdString();
    EXPECT_TRUE(prompts.asked[0].endsWith("Leave them out and go on? Choose No to edit or remove them first."));
    EXPECT_EQ(init.size(), 0) << "No stays in the chooser";
    EXPECT_EQ(wf.bytes("Kestrel.ini"), hand) << "and keeps the file as it was";

    prompts.answerYes = true;
    // The first attempt left the bad row in the list, so the same question comes again and the log
    // grows to two. This time only the SA row is written.
    intro.nextClick();
    EXPECT_EQ(prompts.asked.size(), 2);
    EXPECT_EQ(init.size(), 1);
    EXPECT_EQ(wf.bytes("Kestrel.ini"),
              "<Installs>\r\n<Loc ID=0>" + sa.toLatin1() + "</Loc><Name ID=0>SA</Name>\r\n<Default>0</Default>");

    // A list the file can keep asks nothing.
    Intro again;
    PromptLog quiet;
    again.nextClick();
    EXPECT_TRUE(quiet.asked.isEmpty());
}

TEST(ChooserTest, AFailedWriteIsReportedAndStartUpGoesOn)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    Intro intro;
    // A folder under the list's name makes opening it for writing fail. It is created after Intro,
    // which has therefore started with no list at all.
    QDir(wf.path()).mkdir("Kestrel.ini");
    PromptLog prompts;
    QSignalSpy init(&intro, &Intro::init);
    // The handler is called directly because OK is disabled while the list is empty.
    intro.nextClick();
    // A failed save costs one message but does not stop init from being emitted.
    EXPECT_EQ(init.size(), 1);
    ASSERT_EQ(prompts.asked.size(), 1);
    EXPECT_TRUE(prompts.asked[0].contains("could not be saved"));
}

TEST(ChooserTest, RemoveAsksAndSelectsTheRowBefore)
{
    WorkingFolder wf;
    writeList(wf, {{"/a", "A"}, {"/b", "B"}, {"/c", "C"}}, 2);
    Intro intro;
    PromptLog prompts;
    prompts.answerYes = false;
    intro.removeClicked();
    // The No answer must leave all three rows in place.
    EXPECT_EQ(intro.installList->topLevelItemCount(), 3);
    prompts.answerYes = true;
    intro.removeClicked();
    ASSERT_EQ(intro.installList->topLevelItemCount(), 2);
    // C was current at row 2. After its removal the selection moves to B at row 1.
    EXPECT_EQ(currentRow(intro), 1);
    EXPECT_EQ(prompts.asked.last(),
              "Delete Installation|Are you sure you want to remove this item from your games list?");
}

TEST(ChooserTest, AddAndEditGoThroughTheWizard)
{
    WorkingFolder wf;
    const QString sa = datFolder(wf, "sa", {"data/gta.dat"});
    const QString vc = datFolder(wf, "vc", {"data/gta_vc.dat"});
    Intro intro;
    // The callback has to be set up before newFolder, which runs the wizard and comes back only
    // after it has closed.
    apptest::whenModal<CINSTChooser>([&](CINSTChooser* w) {
        w->locationEdit->setText(sa);
        w->nameEdit->setText("Mine");
        QTest::mouseClick(w->okButton, Qt::LeftButton);
    });
    intro.newFolder();
    ASSERT_EQ(intro.installList->topLevelItemCount(), 1);
    EXPECT_EQ(intro.installList->topLevelItem(0)->text(0), sa);
    EXPECT_EQ(intro.installList->topLevelItem(0)->text(1), "Mine");
    EXPECT_EQ(intro.lastLocation, sa);
    // The new row becomes current and is probed straight away, with no selection made by the test.
    EXPECT_TRUE(intro.okButton->isEnabled());
    EXPECT_EQ(intro.gameKind, 3);

    apptest::whenModal<CINSTChooser>([&](CINSTChooser* w) {
        // Editing opens the wizard filled with the row's folder and name, already probed, so OK is
        // enabled before anything is typed.
        EXPECT_EQ(w->installLocation, sa);
        EXPECT_EQ(w->installName, "Mine");
        EXPECT_TRUE(w->okButton->isEnabled());
        w->locationEdit->setText(vc);
        QTest::mouseClick(w->okButton, Qt::LeftButton);
    });
    intro.editItem();
    EXPECT_EQ(intro.installList->topLevelItem(0)->text(0), vc);
    // The current row is the same item as before, yet the kind goes from 3 to 2: an edit has to
    // probe again even though the selection did not change.
    EXPECT_EQ(intro.gameKind, 2);

    // Cancelling the wizard must add no row, so the count below stays at one.
    apptest::whenModal<CINSTChooser>([](CINSTChooser* w) { w->reject(); });
    intro.newFolder();
    EXPECT_EQ(intro.installList->topLevelItemCount(), 1);
}

struct WizardCase {
    const char* what;
    QStringList dats;   // empty with folder false: a folder that does not exist
    bool folder;
    QString name;
    // Kept apart from accepted because an empty name does not disable OK. It is refused only when
    // the button is pressed.
    bool okEnabled;
    bool accepted;
    QString status;
};

TEST(WizardTest, NamesAndFoldersHoldingTagTextAreRefused)
{
    WorkingFolder wf;
    const QString plain = datFolder(wf, "game", {"data/gta.dat"});
    const QString tagged = datFolder(wf, "game<Loc ID=1>", {"data/gta.dat"});
    // Loaded once, but the Latin-1 list would bring it back as "game?" at the next start.
    const QString euro = datFolder(wf, QString("game") + QChar(0x20AC), {"data/gta.dat"});
    // The escapes are the UTF-8 bytes of an accented e, a character Latin-1 does have, so this
    // folder and the matching name are accepted.
    const QString latin1 = datFolder(wf, QString::fromUtf8("caf\xC3\xA9"), {"data/gta.dat"});
    // Only tag text and characters outside Latin-1 are refused. "SA <1>" holds angle brackets but
    // no tag, and passes.
    const struct {
        QString location;
        QString name;
        bool accepted;
    } cases[] = {
        {plain, "SA<Name ID=1>", false},
        {plain, "SA</Name>", false},
        {tagged, "SA", false},
        {plain, "SA <1>", true},
        {euro, "SA", false},
        {plain, QString("SA ") + QChar(0x20AC), false},
        {latin1, QString::fromUtf8("Caf\xC3\xA9"), true},
    };
    for (const auto& c : cases) {
        PromptLog prompts;
        CINSTChooser wizard;
        wizard.locationEdit->setText(c.location);
        wizard.nameEdit->setText(c.name);
        // Each folder exists and holds a dat file, so OK is enabled even for the refused cases:
        // the text is checked when OK is pressed, not while typing.
        ASSERT_TRUE(wizard.okButton->isEnabled()) << c.location.toStdString();
        // The result starts as Rejected, so Accepted afterwards can only come from okClicked.
        wizard.setResult(QDialog::Rejected);
        wizard.okClicked();
        EXPECT_EQ(wizard.result() == QDialog::Accepted, c.accepted) << c.name.toStdString();
        EXPECT_EQ(prompts.asked.size(), c.accepted ? 0 : 1);
        if (!c.accepted) {
            // The count check above is not fatal, so value(0) is used: it gives an empty string if
            // no prompt came, where an index would run past the end.
            EXPECT_TRUE(prompts.asked.value(0).startsWith("Add Game Installation|The ")) << prompts.asked.value(0).toStdString();
        }
    }
    PromptLog prompts;
    CINSTChooser wizard;
    wizard.locationEdit->setText(euro);
    wizard.nameEdit->setText("SA");
    wizard.okClicked();
    // The whole message is compared once, to show that it names the offending character and the
    // reason.
    EXPECT_EQ(prompts.asked, QStringList{QString("Add Game Installation|The folder may not hold \"") + QChar(0x20AC)
                                         + "\": the list of installations is kept as Latin-1 text, which has no "
                                           "such character."});
}

TEST(WizardTest, OkRules)
{
    // The status depends on the folder alone: with no name it still reports the game. With gta.dat
    // and gta_vc.dat both present, it reports Vice City.
    const WizardCase cases[] = {
        {"name and dat file", {"data/gta.dat"}, true, "SA", true, true, kSA},
        {"blanks count as a name", {"data/gta3.dat"}, true, "  ", true, true, kIII},
        {"two dat files: the last tested wins", {"data/gta.dat", "data/gta_vc.dat"}, true, "x", true, true, kVC},
        {"no name", {"data/gta.dat"}, true, "", true, false, kSA},
        {"no dat file", {}, true, "x", false, false, "<font color='red'>Invalid GTA Installation</font>"},
        {"no folder", {}, false, "x", false, false, "<font color='red'>Invalid GTA Installation</font>"},
    };
    for (const WizardCase& c : cases) {
        WorkingFolder wf;
        const QString location = c.folder ? datFolder(wf, "game", c.dats) : wf.path("missing");
        PromptLog prompts;
        CINSTChooser wizard;
        EXPECT_EQ(wizard.windowTitle(), "Add GTA Installation");
        // A new wizard has no folder yet, so OK starts disabled.
        EXPECT_FALSE(wizard.okButton->isEnabled());
        wizard.locationEdit->setText(location);
        wizard.nameEdit->setText(c.name);
        EXPECT_EQ(wizard.okButton->isEnabled(), c.okEnabled) << c.what;
        EXPECT_EQ(wizard.statusLabel->text(), c.status) << c.what;
        // The fields follow the edits even when the folder is invalid; validity shows only in the
        // button and the status.
        EXPECT_EQ(wizard.installLocation, location);
        EXPECT_EQ(wizard.installName, c.name);
        wizard.setResult(QDialog::Rejected);
        // The handler is called only where a user could press the button. For a disabled one the
        // result stays Rejected.
        if (wizard.okButton->isEnabled())
            wizard.okClicked();
        EXPECT_EQ(wizard.result() == QDialog::Accepted, c.accepted) << c.what;
        if (c.accepted) {
            EXPECT_EQ(wizard.startFolder, location);
        }
        // Only the "no name" case gets here. A name of two blanks is not empty and is accepted.
        if (c.okEnabled && !c.accepted) {
            EXPECT_EQ(prompts.asked, QStringList{"Add Game Installation|Please choose a name for this game installation"});
        }
    }
}
