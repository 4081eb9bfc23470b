/*
 * Builds plug-in bundles on disk and signs them with outside tools instead of the library's own
 * code. WritePluginBundle lays out Contents with an Info.plist and a driver file.
 * MakePluginSigningKey has the openssl command line make a P-256 key and returns its raw public
 * point. SignPluginBundle writes an embedded Python script beside the key and runs it to produce
 * the sorted manifest, then has openssl sign that manifest. The bundle and key come first, and
 * signing comes after the bundle's files are final.
 */
#include "testing/audio/plugin_bundle_signer.h"

#include <cstdlib>

#include "platform/base/files/file_util.h"

namespace tamrel::test {

namespace {

// argv[1]: the bundle; argv[2], when given, one more line.
constexpr char kManifestScript[] = R"(
import hashlib, os, sys
bundle = sys.argv[1]
skip = {'Contents/_Signature/Manifest', 'Contents/_Signature/Manifest.sig'}
lines = []
for folder, _, names in os.walk(bundle):
    for name in names:
        path = os.path.join(folder, name)
        relative = os.path.relpath(path, bundle)
        if relative in skip or not os.path.isfile(path) or os.path.islink(path):
            continue
        data = open(path, 'rb').read()
        lines.append((relative, '%s %d %s\n' % (hashlib.sha256(data).hexdigest(), len(data), relative)))
if len(sys.argv) > 2:
    lines.append((sys.argv[2].split(' ', 2)[2], sys.argv[2] + '\n'))
os.makedirs(os.path.join(bundle, 'Contents/_Signature'), exist_ok=True)
with open(os.path.join(bundle, 'Contents/_Signature/Manifest'), 'w') as manifest:
    manifest.write(''.join(line for _, line in sorted(lines)))
)";

bool RunCommand(const std::string& command) {
  // Only a zero status from the shell counts as success; both of the command's output streams are
  // sent to /dev/null.
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

std::string Quoted(const std::string& text) {
  // Single quotes make a path with spaces reach the command as one argument.
  return "'" + text + "'";
}

}  // namespace

bool WritePluginBundle(const std::string& path, const std::string& version) {
  const base::FilePath contents = base::FilePath(path).Append("Contents");
  // Creating Contents/MacOS also makes Contents, which the two files after it need; the && chain
  // stops at the first failed step.
  return base::CreateDirectory(contents.Append("MacOS")) &&
         base::WriteFile(contents.Append("Info.plist"),
                         "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>"
                         "CFBundleShortVersionString</key><string>" +
                             version + "</string></dict></plist>") &&
         base::WriteFile(contents.Append("MacOS/PEMZAudioPlugin"), "driver " + version);
}

std::string MakePluginSigningKey(const base::FilePath& dir, const std::string& name) {
  const std::string pem = dir.Append(name + ".pem").value();
  // The private key is written as PEM at dir/name.pem, and its public half is then exported in DER
  // beside it as name.pem.der.
  if (!RunCommand("/usr/bin/openssl ecparam -name prime256v1 -genkey -noout -out " +
                  Quoted(pem)) ||
      !RunCommand("/usr/bin/openssl ec -in " + Quoted(pem) + " -pubout -outform DER -out " +
                  Quoted(pem + ".der")))
    return std::string();
  std::string der;
  // A DER P-256 public key ends with the 65-byte uncompressed point (0x04, X, Y), so only that
  // tail is returned; a shorter file gives the empty answer.
  if (!base::ReadFileToString(base::FilePath(pem + ".der"), &der) || der.size() < 65)
    return std::string();
  return der.substr(der.size() - 65);
}

bool SignPluginBundle(const std::string& bundle, const base::FilePath& key_pem,
                      const std::string& extra_line) {
  // The script is written beside the key, e.g. k.pem.manifest.py, and is rewritten on every call.
  const base::FilePath script(key_pem.value() + ".manifest.py");
  if (!base::WriteFile(script, kManifestScript))
    return false;
  const std::string manifest = bundle + "/Contents/_Signature/Manifest";
  // The script gets `extra_line` as a second argument only when it is not empty, and sorts that
  // line by the text after its second space. openssl then signs the manifest with SHA-256 into
  // Manifest.sig, a file the script leaves out of the hashing.
  return RunCommand("/usr/bin/python3 " + Quoted(script.value()) + " " + Quoted(bundle) +
                    (extra_line.empty() ? "" : " " + Quoted(extra_line))) &&
         RunCommand("/usr/bin/openssl dgst -sha256 -sign " + Quoted(key_pem.value()) + " -out " +
                    Quoted(manifest + ".sig") + " " + Quoted(manifest));
}

}  // namespace tamrel::test
