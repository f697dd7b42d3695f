// corvana-test-service [--host ADDRESS] [--port N] [--update-dir FOLDER] [--tunnel-server HOST:PORT]
//                      [--tunnel-accounts FILE] [--database FILE]
// Prints "listening on http://ADDRESS:PORT" once it accepts calls.
#include "service_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHostAddress>

#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("corvana-test-service"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption hostOption(QStringLiteral("host"), QStringLiteral("Address to listen on."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port; 0 picks a free one."),
                                        QStringLiteral("port"), QStringLiteral("0"));
    const QCommandLineOption tunnelOption(QStringLiteral("tunnel-server"),
                                          QStringLiteral("Tunnel server named in join replies."),
                                          QStringLiteral("host:port"), QStringLiteral("127.0.0.1:7100"));
    parser.addOption(hostOption);
    parser.addOption(tunnelOption);
    parser.addOption(portOption);
    const QCommandLineOption updateOption(QStringLiteral("update-dir"),
                                          QStringLiteral("Folder whose files \"/api/update\" offers as the release."),
                                          QStringLiteral("folder"));
    parser.addOption(updateOption);
    const QCommandLineOption accountsOption(QStringLiteral("tunnel-accounts"),
                                            QStringLiteral("File kept with every account and room, for "
                                                           "ostrel-tunnel-server --service-accounts."),
                                            QStringLiteral("file"));
    parser.addOption(accountsOption);
    const QCommandLineOption databaseOption(QStringLiteral("database"),
                                            QStringLiteral("SQLite file that keeps accounts, sign-ins and rooms across "
                                                           "starts, in a folder of this user's alone; without it "
                                                           "everything is forgotten at exit."),
                                            QStringLiteral("file"));
    parser.addOption(databaseOption);
    // Handles --help and stops the program on an unknown option before any checks below run.
    parser.process(app);

    const QHostAddress host(parser.value(hostOption));
    bool portOk = false;
    // toUInt rejects "-1" or "abc", and the check below rejects 70000, so each of these exits with
    // code 2.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (host.isNull() || !portOk || port > 65535) {
        std::fprintf(stderr, "corvana-test-service: bad --host or --port\n");
        return 2;
    }

    ServiceServer server;
    // An empty value is stored when --update-dir is not given.
    server.setProperty("updateFolder", parser.value(updateOption));
    server.state().tunnelServer = parser.value(tunnelOption);
    QString error;
    // The database and the accounts file are set up before listening, so a failure exits with code
    // 1 before any "listening" line is printed.
    if (parser.isSet(databaseOption) && !server.keepIn(parser.value(databaseOption), &error)) {
        std::fprintf(stderr, "corvana-test-service: cannot keep data in %s\n", qPrintable(error));
        return 1;
    }
    if (parser.isSet(accountsOption) && !server.keepTunnelAccounts(parser.value(accountsOption)))
        return 1;
    // Returns the port actually bound, and 0 means the listen failed.
    const quint16 bound = server.listen(host, quint16(port));
    if (bound == 0) {
        std::fprintf(stderr, "corvana-test-service: cannot listen on %s:%u\n",
                     qPrintable(host.toString()), port);
        return 1;
    }
    std::printf("listening on http://%s:%u\n", qPrintable(host.toString()), unsigned(bound));
    // The flush matters because stdout to a pipe is block-buffered, so a parent waiting for this
    // line would otherwise not see it.
    std::fflush(stdout);
    return app.exec();
}
