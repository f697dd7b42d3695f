#pragma once

#include <QString>

struct ServiceState;

// Keeps what players make (accounts, sign-ins, rooms, the next room number) in an SQLite
// database, as a real service does. Without a file the database lives in memory, so every
// start is fresh and the code path is the same.
class ServiceStore
{
public:
    ServiceStore();
    ~ServiceStore();
    ServiceStore(const ServiceStore &) = delete;
    ServiceStore &operator=(const ServiceStore &) = delete;

    // Opens the database at path (in memory when empty): a new one takes the state's starting
    // contents, one kept from before replaces them. The file must lie in a folder of this
    // user's alone (made so when missing); false, with the reason in `error`, when not.
    bool open(const QString &path, ServiceState &state, QString *error);
    // Writes the changes the state marks, in one transaction; false when they are not kept.
    bool keep(ServiceState &state);

private:
    bool load(ServiceState &state);
    void close();

    QString m_connection;
};
