/*
 * Tests that XdgUrlSchemeRegistry writes a desktop entry and a mimeapps.list default so that links
 * of a scheme open the registered program, and that its hasHandler check agrees with what is
 * installed. Some tests call the static helpers execLine and withDefaultHandler directly on
 * strings. Others build a registry on folders inside a QTemporaryDir, register a scheme and then
 * read the files back. One test runs the system xdg-open against those folders to show that the
 * written files really start the program. The last test compares the list byte for byte and checks
 * inode numbers to tell whether the file was rewritten.
 */
#include "platform/linux/xdg_url_scheme_registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// Returns an empty string when the file cannot be opened, so a missing file compares unequal to
// any expected non-empty content.
QString read(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(f.readAll());
}

void write(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// Finds the first line beginning with "Exec=" and returns what follows it, skipping the
// five-character key. Returns empty if no such line exists.
QString execOf(const QString &entry)
{
    for (const QString &line : entry.split('\n')) {
        if (line.startsWith("Exec="))
            return line.mid(5);
    }
    return {};
}

} // namespace

class UrlSchemeTest : public QObject
{
    Q_OBJECT

private slots:
    void desktopEntryOpensLinksWithThisProgram()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        XdgUrlSchemeRegistry registry(dir.filePath("apps"), dir.filePath("config"));
        // Registration takes the scheme, the comment text and the program path. The entry's file
        // name is derived from the scheme, as the read below shows.
        QVERIFY(registry.registerScheme({"corvana", "URL:Corvana Protocol", "/opt/corvana/corvana"}));

        const QString entry = read(dir.filePath("apps/corvana-url-handler.desktop"));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nComment=URL:Corvana Protocol\n"));
        QVERIFY(entry.contains("\nMimeType=x-scheme-handler/corvana;\n"));
        QCOMPARE(execOf(entry), QString("/opt/corvana/corvana %u"));
        // Both files are created from nothing here, so the list holds exactly one group with one
        // line.
        QCOMPARE(read(dir.filePath("config/mimeapps.list")),
                 QString("[Default Applications]\n"
                         "x-scheme-handler/corvana=corvana-url-handler.desktop\n"));

        // Rewritten at every start, so a moved installation is followed.
        QVERIFY(registry.registerScheme({"corvana", "URL:Corvana Protocol", "/home/u/new/corvana"}));
        QCOMPARE(execOf(read(dir.filePath("apps/corvana-url-handler.desktop"))),
                 QString("/home/u/new/corvana %u"));

        // A path that would break the entry's line structure is refused.
        QVERIFY(!registry.registerScheme({"corvana", "x", "/opt/a\nExec=evil"}));
        // A refused registration leaves the entry from the previous successful call untouched.
        QCOMPARE(execOf(read(dir.filePath("apps/corvana-url-handler.desktop"))),
                 QString("/home/u/new/corvana %u"));
    }

    void execQuotingSurvivesAwkwardPaths()
    {
        // Quoted only for a blank or a reserved character; the quote rule first
        // (\" \` \$ \\), then the file's own backslash doubling.
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/opt/c-1/corvana_x.bin"), QString("/opt/c-1/corvana_x.bin %u"));
        // Parentheses alone are enough to make the path quoted.
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/a(1)/c"), QString("\"/a(1)/c\" %u"));
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/a b/c"), QString("\"/a b/c\" %u"));
        // The quote rule turns " into \", and the file's backslash doubling then makes that \\",
        // giving "/x\\"y" inside the entry.
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/x\"y"), QString("\"/x\\\\\"y\" %u"));
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/x$y`z"), QString("\"/x\\\\$y\\\\`z\" %u"));
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/x\\y"), QString("\"/x\\\\\\\\y\" %u"));
        // A percent sign is doubled to %%, so it is not read as a field code like %u, and the path
        // is quoted as well.
        QCOMPARE(XdgUrlSchemeRegistry::execLine("/50%/c"), QString("\"/50%%/c\" %u"));
    }

    // The desktop's own opener, in the mode of a desktop it does not recognise, starts
    // the registered program with the link, wherever the program stands.
    void xdgOpenStartsTheProgramWithTheLink_data()
    {
        // Each row places the fake program in a folder whose name needs no quoting, needs quoting
        // for a blank, or needs quoting for shell-reserved characters.
        QTest::addColumn<QString>("folder"); // where the program stands
        QTest::newRow("plain path") << "bin";
        QTest::newRow("path with a blank") << "my games";
        QTest::newRow("path with reserved characters") << "a&b (1) $x";
    }

    void xdgOpenStartsTheProgramWithTheLink()
    {
        QFETCH(QString, folder);
        const QString opener = "/usr/bin/xdg-open";
        // The test fails instead of skipping when the opener is not installed.
        QVERIFY2(QFileInfo(opener).isExecutable(), "xdg-utils is missing: scripts/install-deps.sh installs it");
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        // The program: records its arguments, one a line.
        QVERIFY(QDir().mkpath(dir.filePath(folder)));
        const QString program = dir.filePath(folder + "/corvana");
        // A shell script that writes each argument on its own line into the file named by $RECORD.
        // The expected record is therefore the link followed by one newline.
        write(program, "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$RECORD\"\n");
        QVERIFY(QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));

        XdgUrlSchemeRegistry registry(dir.filePath("data/applications"), dir.filePath("config"),
                                      dir.filePath("data/corvana"));
        QVERIFY(registry.registerScheme({"corvana", "URL:Corvana Protocol", program}));

        // A desktop the opener does not recognise: only these folders, no session bus.
        QProcessEnvironment env;
        env.insert("PATH", "/usr/bin:/bin");
        env.insert("HOME", dir.path());
        env.insert("DISPLAY", ":1999");
        // The bus address points to a socket that does not exist, so the opener finds no session
        // bus.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + dir.filePath("no-bus"));
        env.insert("XDG_DATA_HOME", dir.filePath("data"));
        env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
        // Pointing the system data and config folders at a path that does not exist limits the
        // search to the two user folders set above.
        env.insert("XDG_DATA_DIRS", dir.filePath("none"));
        env.insert("XDG_CONFIG_DIRS", dir.filePath("none"));
        env.insert("RECORD", dir.filePath("record"));
        QProcess open;
        open.setProcessEnvironment(env);
        open.start(opener, {"corvana://join/A3F829"});
        // Waits up to 120000 ms, that is two minutes. On a failed exit the opener's stderr becomes
        // the failure message.
        QVERIFY(open.waitForFinished(120000));
        QVERIFY2(open.exitStatus() == QProcess::NormalExit && open.exitCode() == 0,
                 open.readAllStandardError().constData());
        QCOMPARE(read(dir.filePath("record")), QString("corvana://join/A3F829\n"));
    }

    // What decides whether a link of a scheme reaches a program: an installed entry
    // declaring the scheme, or a list's choice naming an installed entry.
    void aHandlerIsAnInstalledEntryForTheScheme_data()
    {
        // Paths may include the games sub-folder, which the test function creates in advance.
        QTest::addColumn<QString>("entryPath"); // under the applications folder; empty: none
        QTest::addColumn<QByteArray>("entry");
        QTest::addColumn<QByteArray>("mimeapps");
        QTest::addColumn<bool>("handled");
        const QByteArray launcher = "[Desktop Entry]\nType=Application\nExec=launcher %u\n"
                                    "MimeType=text/plain;x-scheme-handler/steam;\n";
        const QByteArray plain = "[Desktop Entry]\nType=Application\nExec=launcher %u\n";
        QTest::newRow("nothing installed") << "" << QByteArray() << QByteArray() << false;
        QTest::newRow("entry declares it") << "launcher.desktop" << launcher << QByteArray() << true;
        QTest::newRow("entry in a sub-folder") << "games/launcher.desktop" << launcher << QByteArray() << true;
        // An entry carrying Hidden=true counts as not installed, even though it declares the
        // scheme.
        QTest::newRow("entry hidden") << "launcher.desktop" << launcher + "Hidden=true\n" << QByteArray() << false;
        // The scheme must match exactly: steamx does not count as steam.
        QTest::newRow("another scheme only") << "launcher.desktop" << plain + "MimeType=x-scheme-handler/steamx;\n"
                                           << QByteArray() << false;
        // A MimeType key counts only in the [Desktop Entry] group, not in an action group.
        QTest::newRow("declared in another group") << "launcher.desktop"
                                                 << plain + "[Desktop Action x]\nMimeType=x-scheme-handler/steam;\n"
                                                 << QByteArray() << false;
        QTest::newRow("default names the entry") << "launcher.desktop" << plain
                                               << QByteArray("[Default Applications]\nx-scheme-handler/steam=launcher.desktop\n")
                                               << true;
        // An entry at games/launcher.desktop is known by the desktop-file id
        // games-launcher.desktop. The missing gone.desktop listed before it does not prevent the
        // match.
        QTest::newRow("added association") << "games/launcher.desktop" << plain
                                         << QByteArray("[Added Associations]\nx-scheme-handler/steam=gone.desktop;games-launcher.desktop;\n")
                                         << true;
        // A default that names an entry which is not installed does not count as a handler.
        QTest::newRow("default names a missing entry") << "" << QByteArray()
                                                     << QByteArray("[Default Applications]\nx-scheme-handler/steam=gone.desktop\n")
                                                     << false;
    }

    void aHandlerIsAnInstalledEntryForTheScheme()
    {
        QFETCH(QString, entryPath);
        QFETCH(QByteArray, entry);
        QFETCH(QByteArray, mimeapps);
        QFETCH(bool, handled);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        QVERIFY(QDir().mkpath(dir.filePath("apps/games")));
        QVERIFY(QDir().mkpath(dir.filePath("config")));
        if (!entryPath.isEmpty())
            write(dir.filePath("apps/" + entryPath), entry);
        if (!mimeapps.isEmpty())
            write(dir.filePath("config/mimeapps.list"), mimeapps);
        XdgUrlSchemeRegistry registry(dir.filePath("apps"), dir.filePath("config"));
        QCOMPARE(registry.hasHandler("steam"), handled);
        // The program's own scheme has one once registered.
        QVERIFY(!registry.hasHandler("corvana"));
        QVERIFY(registry.registerScheme({"corvana", "URL:Corvana Protocol", "/opt/corvana/corvana"}));
        QVERIFY(registry.hasHandler("corvana"));
    }

    void defaultHandlerKeepsTheRestOfTheList()
    {
        const QString mime = "x-scheme-handler/corvana";
        const QString file = "corvana-url-handler.desktop";
        const QByteArray before = "[Added Associations]\n"
                               "text/plain=editor.desktop;\n"
                               "\n"
                               "[Default Applications]\n"
                               "text/html=browser.desktop\n"
                               "x-scheme-handler/corvana=old.desktop\n"
                               "x-scheme-handler/corvana = older.desktop\n"
                               "\n"
                               "[Removed Associations]\n"
                               "image/png=viewer.desktop;\n";
        const QByteArray after = XdgUrlSchemeRegistry::withDefaultHandler(before, mime, file);
        QCOMPARE(after, QByteArray("[Added Associations]\n"
                                "text/plain=editor.desktop;\n"
                                "\n"
                                "[Default Applications]\n"
                                "text/html=browser.desktop\n"
                                "x-scheme-handler/corvana=corvana-url-handler.desktop\n"
                                "\n"
                                "[Removed Associations]\n"
                                "image/png=viewer.desktop;\n"));
        // Applying the change a second time returns the same bytes.
        QCOMPARE(XdgUrlSchemeRegistry::withDefaultHandler(after, mime, file), after);

        const QByteArray noEntry = XdgUrlSchemeRegistry::withDefaultHandler(
            "[Default Applications]\ntext/html=b.desktop\n\n[Other]\nk=v\n", mime, file);
        // With no existing line for the key, the new line goes at the end of the Default
        // Applications group, ahead of the blank line before the next group.
        QCOMPARE(noEntry, QByteArray("[Default Applications]\ntext/html=b.desktop\n"
                                  "x-scheme-handler/corvana=corvana-url-handler.desktop\n"
                                  "\n[Other]\nk=v\n"));

        const QByteArray noGroup =
            XdgUrlSchemeRegistry::withDefaultHandler("[Added Associations]\na=b;", mime, file);
        // With no Default Applications group, a missing final newline is added first, then a blank
        // line and a new group.
        QCOMPARE(noGroup, QByteArray("[Added Associations]\na=b;\n\n[Default Applications]\n"
                                  "x-scheme-handler/corvana=corvana-url-handler.desktop\n"));

        // Through the real files: the existing list is kept as it was.
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        write(dir.filePath("mimeapps.list"), before);
        // The config folder is the temporary dir itself, so the registry edits the list written
        // just above.
        XdgUrlSchemeRegistry registry(dir.filePath("apps"), dir.path());
        QVERIFY(registry.registerScheme({"corvana", "URL:Corvana Protocol", "/c"}));
        QCOMPARE(read(dir.filePath("mimeapps.list")), QString::fromUtf8(after));
    }

    // The list as other programs wrote it, through the real file: only our line
    // changes, every other byte stays, and a list already right is not written.
    void theListIsKeptByteForByte()
    {
        const QByteArray ours = "x-scheme-handler/corvana=corvana-url-handler.desktop";
        struct Case {
            const char *what;
            QByteArray before;
            // An empty value means the list is already correct and must stay unwritten.
            QByteArray after; // empty: not written
        };
        const Case cases[] = {
            {"line ends of CR LF",
             "[Default Applications]\r\ntext/html=b.desktop\r\nx-scheme-handler/corvana=old.desktop\r\n",
             "[Default Applications]\r\ntext/html=b.desktop\r\n" + ours + "\r\n"},
            {"a Latin-1 byte, a comment and other schemes",
             "# caf\xe9\n[Default Applications]\nx-scheme-handler/http=b.desktop\n"
             "#x-scheme-handler/corvana=mine.desktop\nx-scheme-handler/corvanax=y.desktop\n",
             "# caf\xe9\n[Default Applications]\nx-scheme-handler/http=b.desktop\n"
             "#x-scheme-handler/corvana=mine.desktop\nx-scheme-handler/corvanax=y.desktop\n" + ours + "\n"},
            {"no group, no last line end, CR LF",
             "[Added Associations]\r\na=b;", "[Added Associations]\r\na=b;\r\n\r\n[Default Applications]\r\n" + ours + "\r\n"},
            {"already ours, with a Latin-1 byte and CR LF",
             "[Default Applications]\r\n" + ours + "\r\nx=\xff.desktop\r\n", ""},
            {"already ours, last line without its end", "[Default Applications]\n" + ours, ""},
        };
        for (const Case &c : cases) {
            QTemporaryDir dir;
            QVERIFY(dir.isValid());
            const QString list = dir.filePath("mimeapps.list");
            write(list, c.before);
            // Converts the path to the local 8-bit encoding that ::stat expects.
            const QByteArray path = QFile::encodeName(list);
            struct stat before {};
            QVERIFY(::stat(path.constData(), &before) == 0);
            XdgUrlSchemeRegistry registry(dir.filePath("apps"), dir.path());
            QVERIFY2(registry.registerScheme({"corvana", "URL:Corvana Protocol", "/c"}), c.what);
            QFile f(list);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), c.after.isEmpty() ? c.before : c.after);
            struct stat after {};
            QVERIFY(::stat(path.constData(), &after) == 0);
            // A write shows up as a new inode, because the file is replaced rather than edited in
            // place. When the list was already correct, the inode must stay the same.
            QVERIFY2((after.st_ino == before.st_ino) == c.after.isEmpty(), c.what);
        }
    }
};

QTEST_GUILESS_MAIN(UrlSchemeTest)
#include "url_scheme_test.moc"
