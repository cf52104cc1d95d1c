// The single-instance channel's C++ side: the activation server and its
// clients in one process, and the lock file.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "vyr/desk_guard/instance_channel.hpp"

using namespace vyr::desk_guard;

namespace {

// How long a check waits for an event: far above what a busy machine takes.
constexpr int kEventWaitMs = 60000;

// Reads the whole file into a string; a file that cannot be opened yields an empty string.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Concatenates the batches in arrival order, so checks can count messages however the server
// grouped them into callbacks.
QList<QByteArray> flatten(const QList<QList<QByteArray>>& batches) {
    QList<QByteArray> all;
    for (const auto& batch : batches) all += batch;
    return all;
}

}  // namespace

// Every test takes a fresh server name, so a server or socket left from an earlier test never
// answers for a later one. batches_ collects what each server callback delivers.
class ChannelTest : public QObject {
    Q_OBJECT

private:
    // Short: a socket's path has room for 107 bytes.
    QTemporaryDir tmp_{QStringLiteral("/tmp/vyr_channel_XXXXXX")};
    // One entry per server callback, each holding the messages that callback received; init()
    // clears it before each test.
    QList<QList<QByteArray>> batches_;
    int serial_ = 0;

    // The serial grows with each call, so names are unique within a run: the first call gives
    // VYR_TEST_SERVER_1 and the next gives VYR_TEST_SERVER_2.
    QString fresh_name() { return QStringLiteral("VYR_TEST_SERVER_%1").arg(++serial_); }

    // Starts a server whose callback appends each delivery to batches_. client_wait_ms is how long
    // the server waits on a client that sends nothing; 100 ms unless a test needs silent clients
    // kept waiting.
    std::unique_ptr<ActivationServer> server(const QString& name, int client_wait_ms = 100) {
        auto srv = std::make_unique<ActivationServer>(
            [this](const QList<QByteArray>& received) { batches_.append(received); }, nullptr,
            client_wait_ms);
        srv->start(name);
        return srv;
    }

private slots:
    // The environment is set before any server starts, so every address the channel picks resolves
    // inside tmp_.
    void initTestCase() {
        QVERIFY(tmp_.isValid());
        // Local sockets live in the private runtime folder (a QTemporaryDir is
        // the user's only).
        qputenv("XDG_RUNTIME_DIR", tmp_.path().toUtf8());
        qputenv("TMPDIR", tmp_.path().toUtf8());
    }
    void init() { batches_.clear(); }

    // One message first, then two back to back, checking that nothing is lost or delivered twice.
    void message_reaches_the_server_and_each_connection_is_drained_once() {
        const QString name = fresh_name();
        auto srv = server(name);
        QVERIFY(srv->is_listening());
        QVERIFY(send_activation(name, 250, 200, true));
        QTRY_COMPARE_WITH_TIMEOUT(batches_.size(), 1, kEventWaitMs);
        QCOMPARE(batches_[0], QList<QByteArray>{QByteArray("ACTIVATE\n")});

        // Two clients in quick succession: every connection is drained once,
        // and no signal brings more than one activation.
        QVERIFY(send_activation(name, 250, 200, true));
        QVERIFY(send_activation(name, 250, 200, false));
        QList<QByteArray> drained;
        // The assignment runs inside the retry, so drained holds the value from the last attempt
        // for the exact comparison that follows.
        QTRY_VERIFY_WITH_TIMEOUT((drained = flatten(batches_.mid(1))).size() == 2, kEventWaitMs);
        QCOMPARE(drained, (QList<QByteArray>{"ACTIVATE\n", "ACTIVATE\n"}));
        // At most one batch for the first message plus one per later connection.
        QVERIFY(batches_.size() <= 3);
        // Waits past the server's 100 ms client wait so that any late duplicate would have arrived
        // before the recount.
        QTest::qWait(150);
        QCOMPARE(flatten(batches_.mid(1)).size(), 2);
    }

    // A client that connects and sends nothing is still delivered, as one empty message.
    void silent_client_still_counts_as_a_request() {
        const QString name = fresh_name();
        auto srv = server(name);
        QLocalSocket client;
        client.connectToServer(server_address(name));
        QVERIFY(client.waitForConnected(250));
        QTRY_COMPARE_WITH_TIMEOUT(batches_.size(), 1, kEventWaitMs);
        QCOMPARE(batches_[0], QList<QByteArray>{QByteArray()});
        // Its wait over, the client is closed; the server goes on answering.
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, kEventWaitMs);
        QVERIFY(send_activation(name, 250, 200, true));
        QTRY_COMPARE_WITH_TIMEOUT(batches_.size(), 2, kEventWaitMs);
        QCOMPARE(batches_[1], QList<QByteArray>{QByteArray("ACTIVATE\n")});
    }

    void idle_clients_do_not_hold_up_an_activation_or_the_event_loop() {
        // Forty clients that connect and send nothing, then a later copy's
        // message. The silent ones get far longer than any wait here, so the
        // order of events alone shows whether they blocked the thread.
        const QString name = fresh_name();
        // The server waits 600000 ms on each silent client, far past any check in this test.
        auto srv = server(name, 10 * kEventWaitMs);
        int ticks = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        // A 1 ms timer counts event-loop turns; if ticks keep rising, the silent clients are not
        // blocking the thread.
        ticker.start(1);
        std::vector<std::unique_ptr<QLocalSocket>> idle;
        for (int i = 0; i < 40; ++i) {
            idle.push_back(std::make_unique<QLocalSocket>());
            idle.back()->connectToServer(server_address(name));
            QVERIFY(idle.back()->waitForConnected(kEventWaitMs));
        }
        QVERIFY(send_activation(name, kEventWaitMs, kEventWaitMs, true));

        // The message is taken while every silent client is still waited on,
        // and the timer goes on firing meanwhile.
        QTRY_VERIFY_WITH_TIMEOUT(flatten(batches_).contains("ACTIVATE\n"), kEventWaitMs);
        // Only the activation has arrived; none of the forty silent clients has been reported yet.
        QCOMPARE(flatten(batches_).size(), 1);
        const int seen = ticks;
        // At least five more timer ticks while all forty clients are still connected.
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= seen + 5, kEventWaitMs);
        QCOMPARE(flatten(batches_).size(), 1);
        for (const auto& client : idle) QCOMPARE(client->state(), QLocalSocket::ConnectedState);

        // When they hang up, each of them counts as a request with nothing read.
        idle.clear();
        // 41 messages in total: the 40 empty ones plus the single activation.
        QTRY_COMPARE_WITH_TIMEOUT(flatten(batches_).size(), 41, kEventWaitMs);
        QCOMPARE(flatten(batches_).count(QByteArray()), 40);
    }

    void server_gone_while_a_client_is_read() {
        // A server destroyed while it still waits on a client reports nothing.
        const QString name = fresh_name();
        auto srv = server(name, 10 * kEventWaitMs);
        QLocalSocket client;
        client.connectToServer(server_address(name));
        QVERIFY(client.waitForConnected(kEventWaitMs));
        // Waits until the server has accepted the connection as a child socket, so the server is
        // destroyed mid-read and not before accepting.
        QTRY_VERIFY_WITH_TIMEOUT(srv->findChildren<QLocalSocket*>().size() == 1, kEventWaitMs);
        srv.reset();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QLocalSocket::UnconnectedState, kEventWaitMs);
        QVERIFY(batches_.isEmpty());
    }

    // The socket must sit in tmp_, which serves as XDG_RUNTIME_DIR, and carry no permission bits
    // for group or others.
    void server_socket_is_for_the_user_only() {
        const QString name = fresh_name();
        auto srv = server(name);
        const QFileInfo socket(srv->full_server_name());
        QCOMPARE(socket.absolutePath(), QFileInfo(tmp_.path()).absoluteFilePath());
        // Masks out every user and owner bit; any bit left over is a group or other permission and
        // fails the comparison.
        QCOMPARE(socket.permissions() & ~(QFile::ReadUser | QFile::WriteUser | QFile::ExeUser |
                                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner),
                 QFile::Permissions());
    }

    // A regular file left at the socket path from an earlier run must not stop the server from
    // listening.
    void left_over_socket_is_replaced() {
        const QString name = fresh_name();
        const QString path = tmp_.path() + "/" + name;
        QFile stale(path);
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.close();
        auto srv = server(name);
        QVERIFY(srv->is_listening());
        QVERIFY(send_activation(name, 250, 200, true));
        QTRY_COMPARE_WITH_TIMEOUT(batches_.size(), 1, kEventWaitMs);
    }

    // With no server, both calls fail. Once a server is up, hand_over gets through and the message
    // is delivered.
    void no_server_means_no_answer() {
        const QString name = fresh_name();
        QVERIFY(!send_activation(name, 250, 200, true));
        QVERIFY(!hand_over(name, 4, 1, 20));
        auto srv = server(name);
        QVERIFY(hand_over(name, 4, 1, 150));
        QTRY_COMPARE_WITH_TIMEOUT(batches_.size(), 1, kEventWaitMs);
    }

    void server_lives_in_the_private_runtime_folder_only() {
        // Another user who listens first under the name in the shared
        // temporary folder is never talked to.
        QTemporaryDir shared(QStringLiteral("/tmp/vyr_shared_XXXXXX"));
        QVERIFY(shared.isValid());
        // The per-user folder name under the temporary folder; with effective user id 1000 it is
        // /vyr-1000.
        const QString user_folder = QStringLiteral("/vyr-%1").arg(::geteuid());
        // Without a usable per-user folder, the lock folder in the home.
        const QString home = shared.path() + "/home";
        const QString lock_folder = home + "/.config/vyr_locks";
        const QByteArray home_before = qgetenv("HOME");
        qputenv("HOME", home.toUtf8());
        qunsetenv("LOCALAPPDATA");
        const QFile::Permissions owner_only = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
        // Each case sets the runtime variable and folder modes and names where the server should
        // listen. An absolute runtime folder is used directly. A relative one is ignored in favour
        // of an owner-only per-user folder, which is made when missing. A per-user folder that
        // others may enter falls back to the lock folder in HOME. When that folder is open too, no
        // address is used at all.
        const struct {
            const char* what;
            QByteArray runtime;  // XDG_RUNTIME_DIR; empty: unset
            QString folder;      // where the server listens; empty: nowhere
            QFile::Permissions user_folder_mode;
            QFile::Permissions lock_folder_mode;
        } cases[] = {
            {"runtime folder", tmp_.path().toUtf8(), tmp_.path(), {}, {}},
            {"relative runtime folder", "run", shared.path() + user_folder, owner_only, {}},
            {"per-user folder made", "", shared.path() + user_folder, {}, {}},
            {"per-user folder that others may enter", "", lock_folder, owner_only | QFile::ExeOther, {}},
            {"lock folder that others may enter too", "", QString(), owner_only | QFile::ExeOther,
             owner_only | QFile::ExeOther},
        };
        for (const auto& c : cases) {
            const QByteArray what(c.what);
            // Each case starts with neither the per-user folder nor the home folder present.
            QDir(shared.path() + user_folder).removeRecursively();
            QDir(home).removeRecursively();
            if (c.user_folder_mode) {
                QVERIFY(QDir().mkdir(shared.path() + user_folder));
                QVERIFY(QFile::setPermissions(shared.path() + user_folder, c.user_folder_mode));
            }
            if (c.lock_folder_mode) {
                QVERIFY(QDir().mkpath(lock_folder));
                QVERIFY(QFile::setPermissions(lock_folder, c.lock_folder_mode));
            }
            if (c.runtime.isEmpty()) qunsetenv("XDG_RUNTIME_DIR");
            else qputenv("XDG_RUNTIME_DIR", c.runtime);
            qputenv("TMPDIR", shared.path().toUtf8());

            const QString name = fresh_name();
            // Stands in for another user who already listens under the same name in the shared
            // temporary folder; every connection it receives is counted.
            QLocalServer squatter;
            QVERIFY2(squatter.listen(shared.path() + "/" + name), what);
            int squatted = 0;
            connect(&squatter, &QLocalServer::newConnection, [&] { ++squatted; });

            batches_.clear();
            auto srv = server(name);
            // The expected address is the chosen folder plus the name, or empty when no folder
            // qualifies.
            QCOMPARE(server_address(name), c.folder.isEmpty() ? QString() : c.folder + "/" + name);
            QVERIFY2(srv->is_listening() == !c.folder.isEmpty(), what);
            QVERIFY2(send_activation(name, 250, 200, true) == !c.folder.isEmpty(), what);
            QVERIFY2(hand_over(name, 1, 1, 150) == !c.folder.isEmpty(), what);
            if (!c.folder.isEmpty()) {
                QCOMPARE(srv->full_server_name(), c.folder + "/" + name);
                QCOMPARE(srv->server_name(), name);
                // Two messages: one from send_activation and one from hand_over.
                QTRY_COMPARE_WITH_TIMEOUT(flatten(batches_).size(), 2, kEventWaitMs);
            }
            // A short pause so that a connection sent to the wrong place would have reached the
            // squatter before the count is checked.
            QTest::qWait(50);
            QVERIFY2(squatted == 0, what);
        }
        // Restores the environment that the remaining tests expect.
        qputenv("XDG_RUNTIME_DIR", tmp_.path().toUtf8());
        qputenv("TMPDIR", tmp_.path().toUtf8());
        qputenv("HOME", home_before);
    }

    // Only EWOULDBLOCK and EAGAIN count as another holder; every other error number is a plain
    // failure.
    void lock_errors_other_than_contention_are_failures() {
        const struct {
            int error;
            LockOutcome outcome;
        } cases[] = {
            {EWOULDBLOCK, LockOutcome::HeldElsewhere}, {EAGAIN, LockOutcome::HeldElsewhere},
            {ENOLCK, LockOutcome::Failed},             {EINTR, LockOutcome::Failed},
            {EBADF, LockOutcome::Failed},              {EINVAL, LockOutcome::Failed},
            {EOPNOTSUPP, LockOutcome::Failed},
        };
        for (const auto& c : cases) QCOMPARE(classify_lock_error(c.error), c.outcome);
    }

    void lock_file_taken_held_and_refused() {
        const std::string path = (tmp_.path() + "/vyr_single_T.lock").toStdString();
        {
            // Leaves longer content in the file, so the test can show that taking the lock keeps
            // it and that writing the owner pid replaces all of it.
            std::ofstream old(path);
            old << "stale content from an earlier run";
        }
        const LockAttempt first = lock_instance_file(path);
        QCOMPARE(first.outcome, LockOutcome::Taken);
        QVERIFY(first.fd >= 0);
        // The descriptor must be close-on-exec so that child processes don't inherit the lock.
        QVERIFY(::fcntl(first.fd, F_GETFD) & FD_CLOEXEC);
        QCOMPARE(read_file(path), std::string("stale content from an earlier run"));
        QVERIFY(write_owner_pid(first.fd, 4242));
        // write_owner_pid truncates first, so "4242" replaces the longer stale text completely.
        QCOMPARE(read_file(path), std::string("4242"));
        QVERIFY(write_owner_pid(first.fd, current_process_id()));
        QCOMPARE(read_file(path), std::to_string(::getpid()));

        // Asked again in the same process: the lock it holds.
        const LockAttempt again = lock_instance_file(path);
        QCOMPARE(again.outcome, LockOutcome::Taken);
        QCOMPARE(again.fd, first.fd);

        // Another holder (its own open file) makes it contention.
        const std::string other = (tmp_.path() + "/vyr_single_U.lock").toStdString();
        // A separate open file holding a flock on the file plays the other process.
        const int holder = ::open(other.c_str(), O_RDWR | O_CREAT, 0600);
        QVERIFY(holder >= 0);
        QCOMPARE(::flock(holder, LOCK_EX | LOCK_NB), 0);
        const LockAttempt refused = lock_instance_file(other);
        QCOMPARE(refused.outcome, LockOutcome::HeldElsewhere);
        QCOMPARE(refused.fd, -1);
        ::close(holder);
        // Once the other holder closes its file, the lock can be taken.
        QCOMPARE(lock_instance_file(other).outcome, LockOutcome::Taken);
    }

    void lock_file_in_a_missing_folder_fails() {
        const LockAttempt attempt =
            lock_instance_file((tmp_.path() + "/missing/vyr_single_T.lock").toStdString());
        QCOMPARE(attempt.outcome, LockOutcome::Failed);
        // The missing folder is not created; opening the file fails with ENOENT.
        QCOMPARE(attempt.error, ENOENT);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(ChannelTest)
#include "channel_test.moc"
