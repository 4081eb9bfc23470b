#include "testing/net/test_certificates.h"

#include <vector>

#include "platform/base/files/file_util.h"
#include "testing/net/child_program.h"

namespace tamrel::test {
namespace {

constexpr char kOpenssl[] = "/usr/bin/openssl";

constexpr char kConfig[] = R"([req]
distinguished_name = dn
prompt = no
[dn]
CN = unused
[ca_ext]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
[server_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
[wrong_host_ext]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = DNS:elsewhere.invalid, IP:192.0.2.1
)";

class CertificateMaker {
 public:
  explicit CertificateMaker(const base::FilePath& folder)
      : folder_(folder),
        config_(Path("openssl.cnf")),
        log_(Path("openssl.log")) {}

  bool WriteConfig() { return base::WriteFile(base::FilePath(config_), kConfig); }

  // A self-signed CA named `name`; its certificate is name.pem.
  bool MakeCa(const std::string& name, const std::string& subject) {
    return Run({kOpenssl, "req", "-x509", "-new", "-config", config_, "-extensions", "ca_ext",
                "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
                Path(name + ".key"), "-out", Path(name + ".pem"), "-days", "2", "-subj", subject});
  }

  // A certificate for `name` signed by the CA `ca` with the extensions `ext`.
  bool MakeSigned(const std::string& name, const std::string& ca, const std::string& ext,
                  int serial, CertificateAndKey* result) {
    result->cert_file = Path(name + ".pem");
    result->key_file = Path(name + ".key");
    const std::string request = Path(name + ".csr");
    return Run({kOpenssl, "req", "-new", "-config", config_, "-newkey", "ec", "-pkeyopt",
                "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", result->key_file, "-out",
                request, "-subj", "/CN=" + name}) &&
           Run({kOpenssl, "x509", "-req", "-in", request, "-CA", Path(ca + ".pem"), "-CAkey",
                Path(ca + ".key"), "-set_serial", std::to_string(serial), "-days", "2", "-extfile",
                config_, "-extensions", ext, "-out", result->cert_file});
  }

  std::string Path(const std::string& name) const { return folder_.Append(name).value(); }
  const std::string& log() const { return log_; }

 private:
  bool Run(const std::vector<std::string>& argv) { return RunProgram(argv, log_); }

  base::FilePath folder_;
  std::string config_;
  std::string log_;
};

}  // namespace

bool MakeTestCertificates(const base::FilePath& folder, TestCertificates* certificates,
                          std::string* error) {
  CertificateMaker maker(folder);
  struct Step {
    const char* name;
    bool done;
  };
  const Step steps[] = {
      {"config", maker.WriteConfig()},
      {"test CA", maker.MakeCa("ca", "/CN=Kelvora Test CA")},
      {"rogue CA", maker.MakeCa("rogue_ca", "/CN=Untrusted Test CA")},
      {"server", maker.MakeSigned("127.0.0.1", "ca", "server_ext", 2, &certificates->server)},
      {"wrong host", maker.MakeSigned("elsewhere.invalid", "ca", "wrong_host_ext", 3,
                                      &certificates->wrong_host)},
      {"untrusted", maker.MakeSigned("untrusted", "rogue_ca", "server_ext", 4,
                                     &certificates->untrusted)},
  };
  for (const Step& step : steps) {
    if (!step.done) {
      std::string log;
      base::ReadFileToString(base::FilePath(maker.log()), &log);
      *error = std::string("openssl failed at ") + step.name + ": " + log;
      return false;
    }
  }
  certificates->ca_file = maker.Path("ca.pem");
  return true;
}

}  // namespace tamrel::test
