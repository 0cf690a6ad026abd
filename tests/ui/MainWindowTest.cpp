// The main window driven through its real widgets: the wizard and its timer,
// the candidate list jobs, saving, clearing, a batch against a fake WHOIS
// server, the WHOIS windows and the advertising panel. Every modal wait goes
// through the window's dialog seams and gets its answer at once.

#include "ui/Unit_Main.h"

#include "batch/GbkQt.h"
#include "tests/support/FakeWhois.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/Microsocks.h"
#include "tests/support/TestPaths.h"
#include "tools/FakeRdapServer.h"
#include "ui/Unit_Whois.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using TLines = std::vector<std::string>;

// Runs the event loop until done() holds or timeoutMs pass; tells which.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 10'000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QTest::qWait(10);
    }
    return true;
}

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

// Names starting with "free" are not registered, "none" names get no reply;
// the others are registered.
std::string Reply(const std::string& query) {
    if (query.rfind("free", 0) == 0)
        return "No match for \"" + query + "\".\r\n";
    if (query.rfind("none", 0) == 0)
        return "";
    return "Domain Name: " + query + "\r\nCreation Date: 2001-02-03\r\nName Server: ns1.x.com\r\n";
}

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        unsetenv("TAVIREL_AD_HOST");
        Form = std::make_unique<TForm1>();
        Form->Dialogs.ShowMessage = [this](const QString& text) {
            Messages.push_back(text);
            if (OnMessage)
                OnMessage();
        };
        Form->Dialogs.ChooseFileToOpen = [this](const QString& filter) {
            OpenFilters.push_back(filter);
            return NextAnswer(OpenAnswers);
        };
        Form->Dialogs.ChooseFileToSave = [this](const QString& filter) {
            SaveFilters.push_back(filter);
            return NextAnswer(SaveAnswers);
        };
        ASSERT_TRUE(Dir.isValid());
    }

    void TearDown() override {
        // No job may outlive the lists it writes to.
        if (Form->Batch().IsPaused())
            Form->btnStop->click();
        EXPECT_TRUE(WaitUntil([this] {
            return Form->Batch().RunningCount() == 0 && Form->btnCreateDomains->isEnabled() &&
                   Form->btnImportDomains->isEnabled();
        }));
        Form.reset();
        Server.reset();
        ServerOverride.reset();
    }

    static std::optional<QString> NextAnswer(std::deque<std::optional<QString>>& answers) {
        if (answers.empty())
            return std::nullopt;
        std::optional<QString> answer = answers.front();
        answers.pop_front();
        return answer;
    }

    void StartServer(int latencyMs) {
        Server = ::StartServer(Reply, 0, latencyMs);
        ASSERT_TRUE(Server) << "no loopback port could be bound";
        ServerOverride = std::make_unique<TWhoisServerOverride>(Server->Address());
    }

    void GoToRunPage() {
        ASSERT_TRUE(WaitUntil([this] { return Form->btnNext->isEnabled(); }));
        Form->btnNext->click();
        ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab2; }));
        Form->btnNext->click();
        ASSERT_TRUE(WaitUntil([this] { return Form->btnStart->isEnabled(); }));
    }

    QString Path(const char* name) const { return Dir.filePath(QString::fromLatin1(name)); }

    std::unique_ptr<TForm1> Form;
    std::vector<QString> Messages;
    std::function<void()> OnMessage;
    std::deque<std::optional<QString>> OpenAnswers;
    std::deque<std::optional<QString>> SaveAnswers;
    std::vector<QString> OpenFilters;
    std::vector<QString> SaveFilters;
    QTemporaryDir Dir;
    std::unique_ptr<TFakeWhoisServer> Server;
    std::unique_ptr<TWhoisServerOverride> ServerOverride;
};

// --- What the window shows ----------------------------------------------------

struct TCaptionCase {
    const char* Name;
    const char* Text; // UTF-8
};

const TCaptionCase CaptionCases[] = {
    {"btnShowWhoisQuery", "超强域名注册信息查询工具"},
    {"btnPrev", "上一步"},
    {"btnNext", "下一步"},
    {"btnStart", "开始查询"},
    {"btnStop", "暂停查询"},
    {"GroupCreateDomains", "生成域名列表"},
    {"Label2", "生成条件表达式"},
    {"txTCreateDomain", "{拼音}{数字}.com"},
    {"Label3", "数量"},
    {"txtMaxCreateCount", "100"},
    {"btnCreateDomains", "生 成"},
    {"GroupBoxImport", "导入域名列表"},
    {"txtImportDomain", ""},
    {"btnImportDomainFile", "···"},
    {"labImportDomain", "请选择包括域名列表的文件 (每行一个域名)"},
    {"btnImportDomains", "开始导入域名"},
    {"GroupCreateMemo", "规则详细说明"},
    {"GroupBox2", "待查询域名列表"},
    {"labDomainCount", "共有 0 个等待查询的域名"},
    {"btnClearDomains", "清空列表"},
    {"btnSaveDomainList", "导出列表"},
    {"GroupBox1", "查询结果显示过滤"},
    {"cbDomain", "显示域名"},
    {"cbRegTime", "显示域名注册时间"},
    {"cbExpTime", "显示域名到期时间"},
    {"cbEmail", "显示注册邮箱 (会影响查询速度)"},
    {"cbIPAddress", "显示域名IP (会影响查询速度)"},
    {"Label4", "查询线程数："},
    {"txtMaxThread", "5"},
    {"Label5",
     "关于查询线程数：请输入一个大于1并小于20的整数。若查询线程过多，很容易被WHOIS服务器封IP。"},
    {"Label6",
     "如果你发现了大量的“查询失败”的信息，则很可能是被WHOIS服务器封了IP，你需要更换IP重新查询。"},
    {"Label7", "正在查询的状态…"},
    {"Label8", "尚未注册的域名"},
    {"btnSaveNoRegList", "保存尚未注册列表"},
    {"btnSaveDomainInfo", "保存查询显示结果"},
    {"btnClearInfo", "清空当前查询结果"},
    {"btnSaveUnknownList", "保存未知域名"},
    {"labRetries", "失败重试次数："},
    {"txtRetries", "3"},
};

QString ShownText(QObject* control) {
    if (auto* button = qobject_cast<QAbstractButton*>(control))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(control))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        return edit->text();
    if (auto* group = qobject_cast<QGroupBox*>(control))
        return group->title();
    return QStringLiteral("<no text>");
}

TEST_F(MainWindowTest, EveryControlShowsItsCaption) {
    for (const TCaptionCase& c : CaptionCases) {
        QObject* control = Form->findChild<QObject*>(QString::fromLatin1(c.Name));
        ASSERT_NE(control, nullptr) << c.Name;
        EXPECT_EQ(ShownText(control), U(c.Text)) << c.Name;
    }
    EXPECT_EQ(Form->windowTitle(), U("TavirelBrisvane "));
    ASSERT_EQ(Form->Pages->count(), 3);
    EXPECT_EQ(Form->Pages->tabText(0), U("生成待查列表"));
    EXPECT_EQ(Form->Pages->tabText(1), U("设置查询参数"));
    EXPECT_EQ(Form->Pages->tabText(2), U("开始域名查询"));
}

TEST_F(MainWindowTest, DefaultsOfTheSettings) {
    EXPECT_TRUE(Form->cbDomain->isChecked());
    EXPECT_TRUE(Form->cbRegTime->isChecked());
    EXPECT_TRUE(Form->cbExpTime->isChecked());
    EXPECT_FALSE(Form->cbEmail->isChecked());
    EXPECT_FALSE(Form->cbIPAddress->isChecked());
    EXPECT_TRUE(Form->txtImportDomain->isReadOnly());
    EXPECT_TRUE(Form->MemoCreateMemo->isReadOnly());
    EXPECT_EQ(Form->Timers->interval(), 100);
    EXPECT_TRUE(Form->Timers->isActive());
    EXPECT_EQ(Form->size(), QSize(649, 542));
    EXPECT_FALSE(Form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowMinimizeButtonHint);
}

TEST_F(MainWindowTest, HelpLinesWithTheirTabs) {
    const QString expected = U("\n"
                               "{数字}\t\t由 0-9 組成\n"
                               "{字母}\t\t由 A-Z 組成\n"
                               "{随机}\t\t由 0-9 和 A-Z 組成\n"
                               "\n"
                               "{拼音}\t\t由相同的壹個漢字拼音組成\n"
                               "{拼音x2}\t\t由兩個不相同的漢字拼音組成\n"
                               "{拼音x3}\t\t由三個不相同的漢字拼音組成\n"
                               "\n"
                               "示例：\n"
                               "比如“CQ{拼音}.com”，将生成类似于“CQYang.com”类似的域名。\n"
                               "又比如“{随机}{随机}{随机}{随机}.com”，将生成三个完全随机的\n"
                               "字符组成的域名字符串。\n"
                               "“{拼音x2}”和“{拼音x3}”生成的是不重复的汉字拼音字符串，比如“\n"
                               "KaoDan.com”这样的域名，就是这样生成。");
    EXPECT_EQ(Form->MemoCreateMemo->toPlainText(), expected);
}

TEST_F(MainWindowTest, NumberFieldsHoldTwoAndFiveCharacters) {
    QTest::keyClicks(Form->txtMaxThread, "12345");
    EXPECT_EQ(Form->txtMaxThread->text().size(), 2);
    Form->txtMaxCreateCount->clear();
    QTest::keyClicks(Form->txtMaxCreateCount, "1234567");
    EXPECT_EQ(Form->txtMaxCreateCount->text(), QStringLiteral("12345"));
}

// --- The wizard ---------------------------------------------------------------

TEST_F(MainWindowTest, BarButtonsStartDisabledAndTheFirstTickAppliesStepZero) {
    for (QPushButton* b : {Form->btnPrev, Form->btnNext, Form->btnStart, Form->btnStop})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    ASSERT_TRUE(WaitUntil([this] { return Form->btnNext->isEnabled(); }, 1000));
    EXPECT_FALSE(Form->btnPrev->isEnabled());
    EXPECT_FALSE(Form->btnStart->isEnabled());
    EXPECT_FALSE(Form->btnStop->isEnabled());
    EXPECT_EQ(Form->Pages->currentWidget(), Form->Tab1);
}

TEST_F(MainWindowTest, NextWithoutCandidatesShowsTheMessageWhileTheTicksGoBack) {
    Form->show();
    QWidget* pageWhenShown = nullptr;
    QWidget* pageWhileOpen = nullptr;
    // The box stays open for a while, as a user would keep it.
    OnMessage = [&] {
        pageWhenShown = Form->Pages->currentWidget();
        QTest::qWait(250);
        pageWhileOpen = Form->Pages->currentWidget();
    };
    ASSERT_TRUE(WaitUntil([this] { return Form->btnNext->isEnabled(); }));
    Form->btnNext->click();
    ASSERT_TRUE(WaitUntil([this] { return !Messages.empty(); }, 1000));
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], U("若要开始查询，您必须先生成些待查询的域名！"));
    EXPECT_EQ(pageWhenShown, Form->Tab2);
    EXPECT_EQ(pageWhileOpen, Form->Tab1);
    EXPECT_EQ(Form->StepIndex, 0);
    QTest::qWait(250);
    EXPECT_EQ(Messages.size(), 1u);
}

TEST_F(MainWindowTest, StepsThroughThePagesWithTheirButtons) {
    Form->DomainsList().AppendLines({"a.com", "b.com"});
    ASSERT_TRUE(WaitUntil([this] { return Form->btnNext->isEnabled(); }));
    Form->btnNext->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab2; }));
    EXPECT_TRUE(Form->btnPrev->isEnabled());
    EXPECT_TRUE(Form->btnNext->isEnabled());
    EXPECT_FALSE(Form->btnStart->isEnabled());
    EXPECT_FALSE(Form->btnStop->isEnabled());

    Form->btnNext->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab3; }));
    EXPECT_TRUE(Form->btnPrev->isEnabled());
    EXPECT_FALSE(Form->btnNext->isEnabled());
    EXPECT_TRUE(Form->btnStart->isEnabled());
    EXPECT_FALSE(Form->btnStop->isEnabled());

    Form->btnPrev->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab2; }));
    Form->btnPrev->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab1; }));
    EXPECT_EQ(Form->StepIndex, 0);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainWindowTest, ATabClickedByHandIsReplacedWithinATick) {
    Form->show();
    ASSERT_TRUE(WaitUntil([this] { return Form->btnNext->isEnabled(); }));
    QTabBar* tabs = Form->Pages->tabBar();
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    EXPECT_EQ(Form->Pages->currentWidget(), Form->Tab3);
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(WaitUntil([this] { return Form->Pages->currentWidget() == Form->Tab1; }, 1000));
    // One tick, with room for a loaded machine.
    EXPECT_LT(clock.elapsed(), 400);
}

TEST_F(MainWindowTest, CountLabelFollowsTheCandidateList) {
    Form->DomainsList().AppendLines({"a.com", "b.com", "c.com"});
    EXPECT_TRUE(WaitUntil(
        [this] { return Form->labDomainCount->text() == U("共有 3 个等待查询的域名"); }, 1000));
    Form->btnClearDomains->click();
    EXPECT_EQ(Form->DomainsList().Count(), 0);
    EXPECT_TRUE(WaitUntil(
        [this] { return Form->labDomainCount->text() == U("共有 0 个等待查询的域名"); }, 1000));
}

// --- Generation and import ----------------------------------------------------

TEST_F(MainWindowTest, GenerationIsBusyUntilItsJobEnds) {
    Form->txTCreateDomain->setText(U("gen{数字}{数字}.com"));
    Form->txtMaxCreateCount->setText(QStringLiteral("20"));
    Form->btnCreateDomains->click();
    EXPECT_FALSE(Form->btnCreateDomains->isEnabled());
    EXPECT_EQ(Form->btnCreateDomains->text(), U("请稍候…"));
    ASSERT_TRUE(WaitUntil([this] { return Form->btnCreateDomains->isEnabled(); }));
    EXPECT_EQ(Form->btnCreateDomains->text(), U("生 成"));
    EXPECT_EQ(Form->DomainsList().Count(), 20);
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainWindowTest, GenerationRefusesACountThatIsNoInteger) {
    Form->txtMaxCreateCount->setText(QStringLiteral("1x"));
    Form->btnCreateDomains->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], QStringLiteral("'1x' is not a valid integer value"));
    EXPECT_TRUE(Form->btnCreateDomains->isEnabled());
    EXPECT_EQ(Form->btnCreateDomains->text(), U("生 成"));
    QTest::qWait(150);
    EXPECT_EQ(Form->DomainsList().Count(), 0);
}

TEST_F(MainWindowTest, ImportTakesTheChosenFileAndEmptiesThePathField) {
    const QString file = Path("names.txt");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("one.com\r\ntwo.net\r\nnot a name\r\none.com\r\n");
    out.close();

    OpenAnswers.push_back(file);
    Form->btnImportDomainFile->click();
    ASSERT_EQ(OpenFilters.size(), 1u);
    EXPECT_EQ(OpenFilters[0], U("文本文件，每行一个域名 (*.txt)"));
    EXPECT_EQ(Form->txtImportDomain->text(), file);

    Form->btnImportDomains->click();
    EXPECT_TRUE(Form->txtImportDomain->text().isEmpty());
    EXPECT_FALSE(Form->btnImportDomains->isEnabled());
    EXPECT_EQ(Form->btnImportDomains->text(), U("正在导入中…"));
    ASSERT_TRUE(WaitUntil([this] { return Form->btnImportDomains->isEnabled(); }));
    EXPECT_EQ(Form->btnImportDomains->text(), U("开始导入域名"));
    EXPECT_EQ(Form->DomainsList().Lines(), (TLines{"one.com", "two.net"}));
}

TEST_F(MainWindowTest, CancelledChoiceKeepsThePathAndEmptyPathImportsNothing) {
    Form->txtImportDomain->setText(QStringLiteral("/kept.txt"));
    OpenAnswers.push_back(std::nullopt);
    Form->btnImportDomainFile->click();
    EXPECT_EQ(Form->txtImportDomain->text(), QStringLiteral("/kept.txt"));

    Form->txtImportDomain->clear();
    Form->btnImportDomains->click();
    EXPECT_TRUE(Form->btnImportDomains->isEnabled());
    EXPECT_EQ(Form->btnImportDomains->text(), U("开始导入域名"));
}

TEST_F(MainWindowTest, ImportOfAMissingFileStillReturnsTheButton) {
    Form->txtImportDomain->setText(Path("missing.txt"));
    Form->btnImportDomains->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->btnImportDomains->isEnabled(); }));
    EXPECT_EQ(Form->btnImportDomains->text(), U("开始导入域名"));
    EXPECT_EQ(Form->DomainsList().Count(), 0);
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].startsWith(QStringLiteral("Cannot open file")))
        << Messages[0].toStdString();
}

// --- Saving -------------------------------------------------------------------

struct TSaveNameCase {
    const char* Chosen;
    const char* Saved;
};

TEST(SaveFileNameTest, TxtIsAppendedUnlessTheExtensionIsExactlyTxt) {
    const TSaveNameCase cases[] = {
        {"/d/free", "/d/free.txt"},         {"/d/free.txt", "/d/free.txt"},
        {"/d/free.TXT", "/d/free.TXT.txt"}, {"/d/free.Txt", "/d/free.Txt.txt"},
        {"/d/free.csv", "/d/free.csv.txt"}, {"/d/free.txt.bak", "/d/free.txt.bak.txt"},
        {"/d.txt/free", "/d.txt/free.txt"}, {"C:\\d.txt\\free", "C:\\d.txt\\free.txt"},
        {"C:free", "C:free.txt"},           {"/d/.txt", "/d/.txt"},
        {"/d/free.", "/d/free..txt"},       {"", ".txt"},
    };
    for (const TSaveNameCase& c : cases)
        EXPECT_EQ(SaveFileNameWithTxt(c.Chosen), c.Saved) << c.Chosen;
}

TEST_F(MainWindowTest, SavesEveryListAsItsBytesWithCrLf) {
    const TLines lines = {"free1.com", "\xD6\xD0\xCE\xC4\xA4\xF6x", "", "last"};
    const std::string expected = "free1.com\r\n\xD6\xD0\xCE\xC4\xA4\xF6x\r\n\r\nlast\r\n";
    struct TCase {
        TGbkListModel& List;
        QPushButton* Button;
        const char* Name;
    };
    const TCase cases[] = {
        {Form->DomainsList(), Form->btnSaveDomainList, "domains"},
        {Form->NoRegList(), Form->btnSaveNoRegList, "free.txt"},
        {Form->DomainInfoList(), Form->btnSaveDomainInfo, "info.TXT"},
    };
    for (const TCase& c : cases) {
        c.List.SetLines(lines);
        SaveAnswers.push_back(Path(c.Name));
        c.Button->click();
        const std::string saved = SaveFileNameWithTxt(Path(c.Name).toStdString());
        EXPECT_EQ(testpaths::ReadFileBytes(saved), expected) << c.Name;
        EXPECT_EQ(c.List.Lines(), lines);
    }
    ASSERT_EQ(SaveFilters.size(), 3u);
    for (const QString& filter : SaveFilters)
        EXPECT_EQ(filter, U("文本文件 (*.txt)"));
    EXPECT_TRUE(QFile::exists(Path("domains.txt")));
    EXPECT_TRUE(QFile::exists(Path("free.txt")));
    EXPECT_TRUE(QFile::exists(Path("info.TXT.txt")));
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainWindowTest, OneLineGivesThatLineAndCrLfReplacingAnOldFile) {
    QFile old(Path("one.txt"));
    ASSERT_TRUE(old.open(QIODevice::WriteOnly));
    old.write("a much longer earlier content\r\n");
    old.close();
    Form->NoRegList().Append("only.com");
    SaveAnswers.push_back(Path("one.txt"));
    Form->btnSaveNoRegList->click();
    EXPECT_EQ(testpaths::ReadFileBytes(Path("one.txt").toStdString()), "only.com\r\n");
}

TEST_F(MainWindowTest, EmptyListOpensNoDialogAndCancelWritesNothing) {
    Form->btnSaveDomainInfo->click();
    EXPECT_TRUE(SaveFilters.empty());

    Form->DomainInfoList().Append("x");
    SaveAnswers.push_back(std::nullopt);
    Form->btnSaveDomainInfo->click();
    EXPECT_EQ(SaveFilters.size(), 1u);
    EXPECT_TRUE(QDir(Dir.path()).isEmpty());
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainWindowTest, FileThatCannotBeCreatedIsReportedAndTheListStays) {
    Form->DomainsList().AppendLines({"a.com", "b.com"});
    const QString chosen = Path("no-such-folder/list");
    SaveAnswers.push_back(chosen);
    Form->btnSaveDomainList->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], QStringLiteral("Cannot create file \"") + chosen +
                               QStringLiteral(".txt\". ") +
                               QString::fromLocal8Bit(std::strerror(ENOENT)));
    EXPECT_EQ(Form->DomainsList().Lines(), (TLines{"a.com", "b.com"}));
}

TEST_F(MainWindowTest, SaveThatFailsPartwayKeepsTheOldFileAndSaysSo) {
    const QByteArray old = "old1.com\r\nold2.com\r\n";
    QFile file(Path("free.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(old);
    file.close();
    TLines lines;
    for (int i = 0; i < 500; ++i)
        lines.push_back("free" + std::to_string(i) + ".com");
    Form->NoRegList().SetLines(lines);
    SaveAnswers.push_back(Path("free.txt"));
    {
        // The disk fills up after 100 bytes of the new list.
        TFileSizeLimit fullDisk(100);
        ASSERT_TRUE(fullDisk.Active());
        Form->btnSaveNoRegList->click();
    }
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0].toStdString(),
              (QStringLiteral("Cannot create file \"") + Path("free.txt") + QStringLiteral("\". ") +
               QString::fromLocal8Bit(std::strerror(EFBIG)))
                  .toStdString());
    EXPECT_EQ(testpaths::ReadFileBytes(Path("free.txt").toStdString()), old.toStdString());
    EXPECT_EQ(QDir(Dir.path()).entryList(QDir::Files), QStringList{"free.txt"});
    EXPECT_EQ(Form->NoRegList().Lines(), lines);
}

TEST_F(MainWindowTest, ClearResultsLeavesTheStateLines) {
    Form->NoRegList().AppendLines({"free.com"});
    Form->DomainInfoList().AppendLines({"r1", "r2"});
    Form->QueryStateList().AppendLines({"state"});
    Form->btnClearInfo->click();
    EXPECT_EQ(Form->NoRegList().Count(), 0);
    EXPECT_EQ(Form->DomainInfoList().Count(), 0);
    EXPECT_EQ(Form->QueryStateList().Lines(), (TLines{"state"}));
}

// --- The batch ----------------------------------------------------------------

TEST_F(MainWindowTest, BatchButtonsThroughStartPauseResumeAndEnd) {
    StartServer(300);
    Form->DomainsList().AppendLines({"free1.com", "taken1.com", "free2.com", "taken2.com"});
    Form->txtMaxThread->setText(QStringLiteral("2"));
    GoToRunPage();

    Form->btnStart->click();
    EXPECT_EQ(Form->QueryStateList().Lines(),
              (TLines{"Thread 1 - free1.com  \xD5\xFD\xD4\xDA\xB2\xE9\xD1\xAF\xA1\xAD",
                      "Thread 2 - taken1.com  \xD5\xFD\xD4\xDA\xB2\xE9\xD1\xAF\xA1\xAD"}));
    ASSERT_TRUE(WaitUntil([this] { return Form->btnStop->isEnabled(); }, 1000));
    EXPECT_FALSE(Form->btnStart->isEnabled());
    EXPECT_FALSE(Form->btnPrev->isEnabled());
    EXPECT_FALSE(Form->btnNext->isEnabled());
    EXPECT_EQ(Form->prog->maximum(), 4);
    EXPECT_EQ(Form->prog->value(), 0);

    Form->btnStop->click();
    EXPECT_EQ(Form->btnStop->text(), U("继续查询"));
    // An end already on its way may still arrive; after that, nothing.
    QTest::qWait(150);
    const int resultsAtPause = Form->DomainInfoList().Count();
    QTest::qWait(800);
    EXPECT_EQ(Form->DomainInfoList().Count(), resultsAtPause);
    EXPECT_TRUE(Form->btnStop->isEnabled());
    EXPECT_FALSE(Form->btnStart->isEnabled());

    Form->btnStop->click();
    EXPECT_EQ(Form->btnStop->text(), U("暂停查询"));
    ASSERT_TRUE(WaitUntil([this] { return Form->btnStart->isEnabled(); }));
    EXPECT_FALSE(Form->btnStop->isEnabled());
    EXPECT_TRUE(Form->btnPrev->isEnabled());
    EXPECT_EQ(Form->DomainInfoList().Count(), 4);
    EXPECT_EQ(Form->QueryStateList().Count(), 0);
    EXPECT_EQ(Form->prog->value(), 4);
    TLines freeNames = Form->NoRegList().Lines();
    std::sort(freeNames.begin(), freeNames.end());
    EXPECT_EQ(freeNames, (TLines{"free1.com", "free2.com"}));
    EXPECT_TRUE(Messages.empty());
}

// The counts line follows the batch, and the names left unknown are saved
// like the other lists. TAVIREL_SCREENSHOT_DIR, when set, receives pictures
// of the settings and run pages.
TEST_F(MainWindowTest, RunPageCountsTheVerdictsAndSavesTheUnknownNames) {
    StartServer(0);
    Form->DomainsList().AppendLines(
        {"free1.com", "taken1.com", "none1.com", "free2.com", "none2.com", "taken2.com"});
    Form->txtRetries->setText(QStringLiteral("0"));
    const char* shots = std::getenv("TAVIREL_SCREENSHOT_DIR");
    Form->resize(800, 600);
    GoToRunPage();
    if (shots) {
        Form->Pages->setCurrentWidget(Form->Tab2);
        Form->grab().save(QString::fromLocal8Bit(shots) + "/settings-page.png");
        Form->Pages->setCurrentWidget(Form->Tab3);
    }
    EXPECT_EQ(Form->labCounts->text(), U("未注册 0 · 已注册 0 · 未知 0 · 等待重试 0"));
    Form->btnStart->click();
    ASSERT_TRUE(Form->Batch().IsActive());
    ASSERT_TRUE(WaitUntil([this] { return !Form->Batch().IsActive(); }));
    EXPECT_EQ(Form->labCounts->text(), U("未注册 2 · 已注册 2 · 未知 2 · 等待重试 0"));
    if (shots)
        Form->grab().save(QString::fromLocal8Bit(shots) + "/run-page.png");

    SaveAnswers.push_back(Path("unknown"));
    Form->btnSaveUnknownList->click();
    const std::string saved = testpaths::ReadFileBytes(Path("unknown.txt").toStdString());
    EXPECT_TRUE(saved == "none1.com\r\nnone2.com\r\n" || saved == "none2.com\r\nnone1.com\r\n")
        << saved;
    TLines freeNames = Form->NoRegList().Lines();
    std::sort(freeNames.begin(), freeNames.end());
    EXPECT_EQ(freeNames, (TLines{"free1.com", "free2.com"}));
    EXPECT_TRUE(Messages.empty());
}

// A retry count outside 0 to 10 starts nothing, with the thread count's message.
TEST_F(MainWindowTest, RetryCountOutsideItsRangeStartsNothing) {
    Form->DomainsList().AppendLines({"a.com"});
    GoToRunPage();
    for (const char* text : {"11", "-1"}) {
        Form->txtRetries->setText(QString::fromLatin1(text));
        Form->btnStart->click();
        EXPECT_EQ(Form->Batch().RunningCount(), 0) << text;
    }
    EXPECT_EQ(Messages, (std::vector<QString>{U("Range check error"), U("Range check error")}));
}

TEST_F(MainWindowTest, CheckBoxesAreReadWhenEachJobStarts) {
    StartServer(0);
    Form->DomainsList().AppendLines({"taken1.com"});
    Form->cbDomain->setChecked(false);
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->DomainInfoList().Count() == 1; }));
    // Without the domain the line starts at the field mark of the date.
    EXPECT_EQ(Form->DomainInfoList().At(0).rfind("\xA4\xF6", 0), 0u)
        << Form->DomainInfoList().At(0);
}

// 查询方式 offers 自动 (the default), WHOIS and RDAP; the choice holds for the
// next batch: with RDAP a .com name is asked over RDAP, not of the port-43
// stand-in.
TEST_F(MainWindowTest, ProtocolChoiceHoldsForTheNextBatch) {
    ASSERT_EQ(Form->cbProtocol->count(), 3);
    EXPECT_EQ(Form->labProtocol->text(), QString::fromUtf8("查询方式"));
    EXPECT_EQ(Form->cbProtocol->itemText(0), QString::fromUtf8("自动"));
    EXPECT_EQ(Form->cbProtocol->itemText(1), QStringLiteral("WHOIS"));
    EXPECT_EQ(Form->cbProtocol->itemText(2), QStringLiteral("RDAP"));
    EXPECT_EQ(Form->cbProtocol->currentIndex(), 0);
    // Each choice says what it does.
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(Form->cbProtocol->itemData(i, Qt::ToolTipRole).toString().isEmpty()) << i;
    EXPECT_TRUE(Form->cbProtocol->itemData(1, Qt::ToolTipRole).toString().contains("WHOIS"));

    StartServer(0);
    TFakeRdapServer rdap(TFakeRdapOptions{});
    ASSERT_TRUE(rdap.Start()) << rdap.Error();
    TScopedEnv base("TAVIREL_RDAP_BASE", rdap.BaseUrl());
    Form->cbProtocol->setCurrentIndex(2);
    Form->DomainsList().AppendLines({"free1.com"});
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->DomainInfoList().Count() == 1; }));
    EXPECT_EQ(rdap.Requests(), std::vector<std::string>{"/domain/free1.com"});
    EXPECT_EQ(Server->AcceptedCount(), 0);
    // A 404 from the base asked: free.
    EXPECT_EQ(Form->NoRegList().Lines(), std::vector<std::string>{"free1.com"});
}

TEST_F(MainWindowTest, ThreadCountThatIsNoIntegerStartsNothing) {
    Form->DomainsList().AppendLines({"a.com"});
    Form->txtMaxThread->setText(QStringLiteral("ab"));
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_EQ(Messages[0], QStringLiteral("'ab' is not a valid integer value"));
    EXPECT_EQ(Form->Batch().RunningCount(), 0);
    EXPECT_EQ(Form->QueryStateList().Count(), 0);
}

// --- WHOIS windows ------------------------------------------------------------

TEST_F(MainWindowTest, EveryClickOpensAnotherWhoisWindow) {
    StartServer(0);
    Form->show();
    Form->btnShowWhoisQuery->click();
    Form->btnShowWhoisQuery->click();
    const QList<TForm2*> windows = Form->findChildren<TForm2*>();
    ASSERT_EQ(windows.size(), 2);
    for (TForm2* window : windows) {
        EXPECT_TRUE(window->isWindow());
        EXPECT_TRUE(window->isVisible());
        EXPECT_FALSE(window->isModal());
    }
    // The main window stays usable while they are open.
    Form->DomainsList().Append("a.com");
    Form->btnClearDomains->click();
    EXPECT_EQ(Form->DomainsList().Count(), 0);

    TForm2* first = windows[0];
    first->ResolveHost = [](std::string_view) { return std::string(); };
    first->txtDomain->setText(QStringLiteral("free7.com"));
    first->btnQueryWhoisClick();
    EXPECT_TRUE(
        WaitUntil([first] { return first->txtWhoisInfo->toPlainText().contains("No match for"); }));
    EXPECT_TRUE(windows[1]->txtWhoisInfo->toPlainText().isEmpty());

    windows[1]->close();
    EXPECT_TRUE(WaitUntil([this] { return Form->findChildren<TForm2*>().size() == 1; }, 1000));
}

// --- Proxies ------------------------------------------------------------------

TEST_F(MainWindowTest, ProxyFieldWithABadLineStopsTheStartAndTheWhoisQuery) {
    StartServer(0);
    Form->DomainsList().AppendLines({"a.com"});
    Form->memoProxies->setPlainText(
        QStringLiteral("socks5://127.0.0.1:1080\n# spare\nsocks5://bob:hunter2@nohost\n"));
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_EQ(Messages.size(), 1u);
    EXPECT_TRUE(Messages[0].startsWith(U("代理服务器列表有误："))) << Messages[0].toStdString();
    EXPECT_TRUE(Messages[0].contains(QStringLiteral("line 3: \"socks5://bob:***@nohost\"")))
        << Messages[0].toStdString();
    EXPECT_FALSE(Messages[0].contains(QStringLiteral("hunter2")));
    EXPECT_EQ(Form->Batch().RunningCount(), 0);
    EXPECT_EQ(Form->QueryStateList().Count(), 0);

    Form->btnShowWhoisQuery->click();
    TForm2* window = Form->findChildren<TForm2*>().value(0);
    ASSERT_NE(window, nullptr);
    window->txtDomain->setText(QStringLiteral("a.com"));
    window->btnQueryWhoisClick();
    EXPECT_EQ(Messages.size(), 2u);
    EXPECT_TRUE(window->btnQueryWhois->isEnabled());
    QTest::qWait(100);
    EXPECT_TRUE(Server->Queries().empty());
}

TEST_F(MainWindowTest, BatchAndWhoisWindowAskThroughTheFieldsProxies) {
    StartServer(0);
    TMicrosocks proxy(TMicrosocksOptions{"", "", "127.0.0.2"});
    ASSERT_TRUE(proxy.Started()) << proxy.Error();
    Form->DomainsList().AppendLines({"free1.com", "taken1.com", "taken2.com"});
    Form->memoProxies->setPlainText(QString::fromStdString("socks5://" + proxy.Address()));
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->DomainInfoList().Count() == 3; }));
    EXPECT_EQ(Form->NoRegList().Lines(), TLines{"free1.com"});

    Form->btnShowWhoisQuery->click();
    TForm2* window = Form->findChildren<TForm2*>().value(0);
    ASSERT_NE(window, nullptr);
    window->ResolveHost = [](std::string_view) { return std::string(); };
    window->txtDomain->setText(QStringLiteral("free7.com"));
    window->btnQueryWhoisClick();
    EXPECT_TRUE(WaitUntil(
        [window] { return window->txtWhoisInfo->toPlainText().contains("No match for"); }));
    const std::vector<std::string> peers = Server->QueryPeers();
    EXPECT_EQ(peers.size(), 4u);
    EXPECT_EQ(std::set<std::string>(peers.begin(), peers.end()),
              std::set<std::string>{"127.0.0.2"});
    EXPECT_TRUE(Messages.empty());
}

TEST_F(MainWindowTest, ProxyFieldIsKeptInConfigIniForTheNextStart) {
    Form->SettingsFile = Path("config.ini");
    const QString proxies = QStringLiteral("socks5://bob:hunter2@127.0.0.1:1\nhttp://127.0.0.1:2");
    Form->memoProxies->setPlainText(proxies);
    // Both proxies refuse: without retries the name ends unknown at once, no
    // server asked.
    Form->txtRetries->setText(QStringLiteral("0"));
    Form->DomainsList().AppendLines({"a.com"});
    GoToRunPage();
    Form->btnStart->click();
    ASSERT_TRUE(WaitUntil([this] { return Form->DomainInfoList().Count() == 1; }));

    TForm1 next;
    next.SettingsFile = Path("config.ini");
    next.LoadSettings();
    EXPECT_EQ(next.memoProxies->toPlainText(), proxies);
    // It holds a password: nobody else may read it.
    EXPECT_EQ(QFile::permissions(Path("config.ini")) & (QFile::ReadOther | QFile::ReadGroup), 0);
}

// --- Shown: the advertising panel ---------------------------------------------

TEST_F(MainWindowTest, ShownWindowIsTopmostWithABlankPanelWithoutAdHost) {
    Form->show();
    EXPECT_TRUE(Form->windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(Form->AdsAddress(), QStringLiteral("about:blank"));
    EXPECT_EQ(Form->webAds->geometry(),
              QRect(-2, -2, Form->PanelAds->width() + 4, Form->PanelAds->height() + 4));
    EXPECT_TRUE(Form->webAds->toPlainText().isEmpty());
    // The pages take the extra height, the panel keeps its own; the browser
    // follows the panel's width.
    Form->resize(760, 600);
    QTest::qWait(20);
    EXPECT_EQ(Form->webAds->geometry(),
              QRect(-2, -2, Form->PanelAds->width() + 4, Form->PanelAds->height() + 4));
    EXPECT_EQ(Form->PanelAds->height(), 81);
    EXPECT_EQ(Form->Pages->height(), 600 - 81 - 67);
}

// Serves one HTTP answer per connection and records the request lines.
class TOneFileHttpServer : public QTcpServer {
public:
    explicit TOneFileHttpServer(QByteArray body) : FBody(std::move(body)) {
        connect(this, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = nextPendingConnection()) {
                connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                    FRequest += socket->readAll();
                    if (!FRequest.contains("\r\n\r\n"))
                        return;
                    socket->write("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                                  QByteArray::number(FBody.size()) + "\r\n\r\n" + FBody);
                    socket->disconnectFromHost();
                });
                connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            }
        });
    }
    QByteArray FRequest;

private:
    QByteArray FBody;
};

TEST_F(MainWindowTest, AdHostPageIsShownAndItsLinksStayOutOfThePanel) {
    TOneFileHttpServer http(QByteArray("<html><body><a href=\"/x\">") +
                            "\xB9\xE3\xB8\xE6" /* 广告 */ + "</a></body></html>");
    ASSERT_TRUE(http.listen(QHostAddress::LocalHost));
    const std::string host = "127.0.0.1:" + std::to_string(http.serverPort());
    TScopedEnv adHost("TAVIREL_AD_HOST", host);
    Form.reset();
    Form = std::make_unique<TForm1>();
    Form->Dialogs.ShowMessage = [this](const QString& text) { Messages.push_back(text); };
    Form->show();
    // Blank until the lookup and the request have ended.
    EXPECT_EQ(Form->AdsAddress(), QStringLiteral("about:blank"));
    ASSERT_TRUE(WaitUntil([this] { return Form->AdsAddress() != QStringLiteral("about:blank"); }));
    EXPECT_EQ(Form->AdsAddress(), QString::fromStdString("http://" + host + "/Adv/Main/ad.html"));
    EXPECT_TRUE(http.FRequest.startsWith("GET /Adv/Main/ad.html HTTP/1.1\r\n"))
        << http.FRequest.constData();
    EXPECT_EQ(Form->webAds->toPlainText(), U("广告"));
    EXPECT_FALSE(Form->webAds->openLinks());
    EXPECT_FALSE(Form->webAds->openExternalLinks());
}

} // namespace
