// Makes the test CA and the loopback peers' certificates in a folder, for
// scripts that run the peers outside a test (the demo), and prints the CA
// file, the server's certificate and its key, one a line.
#include <cstdio>
#include <string>

#include "platform/base/files/file_path.h"
#include "testing/net/test_certificates.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  tamrel::test::TestCertificates certificates;
  std::string error;
  if (!tamrel::test::MakeTestCertificates(base::FilePath(argv[1]), &certificates, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::printf("%s\n%s\n%s\n", certificates.ca_file.c_str(),
              certificates.server.cert_file.c_str(), certificates.server.key_file.c_str());
  return 0;
}
