// A loopback HTTPS server for the launcher's tests. A certificate authority
// made for the test run signs a certificate for 127.0.0.1 that
// tools/testhttpserver.py speaks TLS with; the authority is trusted by this
// test process only (through the transfers' test setting), so the real
// certificate check stays on and the machine's trust store is untouched.
#pragma once

#include <memory>
#include <string>

#include "platform/ChildProcess.h"
#include "platform/Internet.h"
#include "support/TestSupport.h"

namespace qntest {

class TlsTestServer {
public:
    // Serves the folder Root, logging requests to Log; the stall routes last
    // StallSeconds.
    TlsTestServer(const std::string& Root, const std::string& Log, const std::string& StallSeconds = "30") {
        const std::string k = ShellQuote(Keys.Path());
        const std::string script =
            "set -e; cd " + k +
            "; openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem"
            " -days 2 -subj /CN=QnTestCA -addext basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign"
            "; openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout server.key"
            " -out server.csr -subj /CN=127.0.0.1"
            "; printf 'subjectAltName=IP:127.0.0.1\\nbasicConstraints=CA:FALSE\\nextendedKeyUsage=serverAuth\\n' > ext"
            "; openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2"
            " -extfile ext";
        const CommandResult made = Run("sh -c " + ShellQuote(script));
        if (made.ExitCode != 0) {
            Failure = made.Output;
            return;
        }
        CAFile = Keys.File("ca.pem");
        Server = std::make_unique<ChildProcess>(std::vector<std::string>{
            "python3", QN_SOURCE_DIR "/tools/testhttpserver.py", "--root", Root, "--log", Log, "--lifetime", "300",
            "--stall", StallSeconds, "--tls-cert", Keys.File("server.pem"), "--tls-key", Keys.File("server.key")});
        const std::string line = Server->Line();
        if (line.rfind("PORT ", 0) == 0) Base = "https://127.0.0.1:" + line.substr(5);
        else Failure = "the server did not start: " + line;
    }
    ~TlsTestServer() { Server.reset(); }

    // Makes the transfers of this process trust the test authority (and no other).
    void Trust() const { InternetSettings().CAFile = CAFile; }
    static void TrustSystem() { InternetSettings().CAFile.clear(); }

    std::string Base;     // "https://127.0.0.1:<port>", empty when it did not start
    std::string CAFile;   // the authority's certificate (PEM)
    std::string Failure;  // why it did not start

private:
    TempDir Keys;
    std::unique_ptr<ChildProcess> Server;
};

}  // namespace qntest
