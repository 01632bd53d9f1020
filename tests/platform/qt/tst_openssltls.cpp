// SPDX-License-Identifier: GPL-3.0-or-later
// The OpenSSL engine of the TLS module on its own, over memory: whatever the server's records
// and however the network cuts them, Decrypt gives all the text that has arrived, and the end
// of TLS once it has come. The server is OpenSSL in the test, on memory buffers too.
#include "platform/core/TlsEngine.h"
#include "platform/qt/TlsModule.h"
#include "tests/support/DovecotFixture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <openssl/bio.h>
#include <openssl/ssl.h>

#include <memory>
#include <string>

namespace {

// One server connection on memory buffers.
class Server {
public:
    // The accept state makes SSL_do_handshake play the server's side. A new object has no role
    // until one is set.
    explicit Server(SSL_CTX* ctx) : ssl_(SSL_new(ctx)) {
        in_ = BIO_new(BIO_s_mem());
        out_ = BIO_new(BIO_s_mem());
        // SSL_set_bio hands both buffers to ssl_, so SSL_free in the destructor releases them too.
        // in_ and out_ are borrowed from then on and must not be freed separately.
        SSL_set_bio(ssl_, in_, out_);
        SSL_set_accept_state(ssl_);
    }
    ~Server() { SSL_free(ssl_); }
    // Only buffers the bytes; the server acts on them at the next Handshake.
    void Put(const std::string& bytes) { BIO_write(in_, bytes.data(), int(bytes.size())); }
    // Drains all that the server has queued, with records back to back and no boundary marked.
    // Empty when nothing is pending.
    std::string Take() {
        std::string bytes(static_cast<std::size_t>(BIO_ctrl_pending(out_)), '\0');
        if (!bytes.empty())
            BIO_read(out_, bytes.data(), int(bytes.size()));
        return bytes;
    }
    // False also while the server still needs client input, so a false here is no failure in
    // itself. The caller calls it again after each Put.
    bool Handshake() { return SSL_do_handshake(ssl_) == 1; }
    // Each text its own record.
    void Write(const std::string& text) { SSL_write(ssl_, text.data(), int(text.size())); }
    // A first SSL_shutdown queues close_notify in out_ and returns without waiting for the peer's
    // answer.
    void Close() { SSL_shutdown(ssl_); }

private:
    SSL* ssl_;
    BIO* in_;
    BIO* out_;
};

// An unreadable file gives the same empty array as an empty one.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestOpenSslTls : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QVERIFY(certs_.isValid());
        QVERIFY(DovecotFixture::MakeTestCertificates(certs_.path()));
        tls_ = TlsModuleContext();
        QVERIFY2(tls_, "the module of this build (KUVERTIX_TLS_MODULE)");
        tls_->SetTestCaCertificates(ReadFile(certs_.path() + "/ca.pem").toStdString());
        ctx_ = SSL_CTX_new(TLS_server_method());
        QVERIFY(SSL_CTX_use_certificate_chain_file(
                    ctx_, QFile::encodeName(certs_.path() + "/localhost.pem").constData()) == 1);
        QVERIFY(SSL_CTX_use_PrivateKey_file(
                    ctx_, QFile::encodeName(certs_.path() + "/localhost.key").constData(),
                    SSL_FILETYPE_PEM) == 1);
    }
    void cleanupTestCase() {
        // initTestCase can stop at a failed check before either pointer is set, and this still
        // runs. SSL_CTX_free accepts null, but tls_ must be tested before the call.
        if (tls_)
            tls_->SetTestCaCertificates({});
        SSL_CTX_free(ctx_);
    }

    void everythingThatArrivedIsRead_data() {
        QTest::addColumn<QStringList>("records"); // the server's, one SSL_write each
        QTest::addColumn<bool>("close");          // then close_notify
        QTest::addColumn<int>("held");            // bytes that come later; 0: all at once
        QTest::addColumn<QString>("expected");    // the text Decrypt gives in the end
        QTest::addColumn<bool>("closed");         // and whether it says TLS ended
        QTest::newRow("one record") << QStringList{"+OK ready\r\n"} << false << 0 << "+OK ready\r\n"
                                    << false;
        QTest::newRow("a line in two records, together")
            << QStringList{"+OK re", "ady\r\n"} << false << 0 << "+OK ready\r\n"
            << false;
        QTest::newRow("three records, together")
            << QStringList{"+OK 1 2\r\n", "+OK\r\n", "+OK bye\r\n"} << false << 0
            << "+OK 1 2\r\n+OK\r\n+OK bye\r\n"
            << false;
        QTest::newRow("the last reply and the end, together")
            << QStringList{"+OK bye\r\n"} << true << 0 << "+OK bye\r\n"
            << true;
        QTest::newRow("a record cut in the middle")
            << QStringList{"+OK ready\r\n"} << false << 5 << "+OK ready\r\n"
            << false;
        // Ten bytes are less than the second record, whose header, five bytes of text and
        // authentication tag exceed that. So the first record arrives whole and the cut falls in
        // the second.
        QTest::newRow("two records, cut inside the second")
            << QStringList{"+OK re", "ady\r\n"} << false << 10 << "+OK ready\r\n"
            << false;
    }
    void everythingThatArrivedIsRead() {
        QFETCH(QStringList, records);
        QFETCH(bool, close);
        QFETCH(int, held);
        QFETCH(QString, expected);
        QFETCH(bool, closed);
        Server server(ctx_);
        std::unique_ptr<TlsEngine> client = tls_->CreateClient("127.0.0.1", "test");
        TlsEngine::Result r = TlsEngine::Result::WantInput;
        // Each round carries the client's output to the server and the server's answer back. The
        // limit of ten turns a stalled handshake into a failed comparison below instead of an
        // endless loop.
        for (int i = 0; i < 10 && r == TlsEngine::Result::WantInput; ++i) {
            r = client->Handshake();
            server.Put(client->TakeOutput());
            server.Handshake();
            const std::string flight = server.Take();
            client->PutInput(flight.data(), flight.size());
        }
        QCOMPARE(int(r), int(TlsEngine::Result::Ok));
        server.Put(client->TakeOutput()); // the client's Finished
        server.Handshake();
        for (const QString& record : records)
            server.Write(record.toStdString());
        if (close)
            server.Close();
        const std::string wire = server.Take();
        // Keeps the subtraction below from wrapping and leaves at least one byte for the first
        // delivery.
        QVERIFY(std::size_t(held) < wire.size());
        const std::size_t first = wire.size() - std::size_t(held);
        std::string plain;
        client->PutInput(wire.data(), first);
        TlsEngine::Result last = client->Decrypt(plain);
        // With held at 0, first equals the whole size and one Decrypt must give everything. With
        // held at 5, the last five bytes follow here, and plain is passed again without clearing,
        // so the text of both calls has to add up to expected.
        if (first < wire.size()) {
            // An incomplete record is no error; which of the other results comes back is left
            // open.
            QVERIFY(last != TlsEngine::Result::Failed);
            client->PutInput(wire.data() + first, wire.size() - first);
            last = client->Decrypt(plain);
        }
        QCOMPARE(QString::fromStdString(plain), expected);
        QCOMPARE(int(last), int(closed ? TlsEngine::Result::Closed : TlsEngine::Result::Ok));
        // The same key as given to CreateClient above. All rows share it, so the two must change
        // together.
        tls_->ForgetSession("test");
    }

private:
    QTemporaryDir certs_;
    TlsContext* tls_ = nullptr;
    // Made once in initTestCase and shared by the Server of each row; freed in cleanupTestCase.
    SSL_CTX* ctx_ = nullptr;
};

QTEST_GUILESS_MAIN(TestOpenSslTls)
#include "tst_openssltls.moc"
