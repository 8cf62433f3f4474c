// Helpers shared by the tests: scratch directories, fixture paths, running Debian's python3.
#pragma once

#include <string>
#include <vector>

namespace kvtest {

// A new empty directory under the system's temporary directory, removed with its contents.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// tests/data/<name>
std::string DataPath(const std::string& name);
// build/bin/<name>
std::string BinPath(const std::string& name);
// Debian's python3 (it sees the apt-installed modules such as aiosmtpd)
std::string PythonPath();
// build/artifacts/ (created on demand) + name
std::string ArtifactPath(const std::string& name);

std::string ReadFile(const std::string& path);
// Bytes in canonical form, as a text attachment must arrive: every line break (CR LF, a lone
// CR, a lone LF) as CR LF, every other byte as it is.
std::string Canonical(const std::string& bytes);
void WriteFile(const std::string& path, const std::string& bytes);

struct ProcessResult {
  int ExitCode = -1;
  std::string Stdout;
  std::string Stderr;
};
// Runs argv (no shell) with stdin_bytes on its standard input; collects both outputs.
ProcessResult RunProcess(const std::vector<std::string>& argv, const std::string& stdin_bytes = "",
                         const std::vector<std::string>& extra_env = {});
// Runs Debian's python3 (the one that sees apt-installed modules) on a script text.
ProcessResult RunPython(const std::string& script, const std::vector<std::string>& args = {},
                        const std::string& stdin_bytes = "");

}  // namespace kvtest
