#pragma once
// Helpers shared by the test folders.
#include <filesystem>
#include <string>

namespace KyTest {

// Makes a fresh temporary folder and makes it the current directory for the
// scope of the object.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;
    const std::filesystem::path& Path() const { return path_; }

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// The processor time the calling thread has used, in seconds: a bound on work
// that holds however the thread is scheduled on a loaded machine.
double ThreadCpuSeconds();

// The whole content of a file as bytes.
std::string ReadFileBytes(const std::filesystem::path& path);

// UTF-16LE bytes of a UTF-16 string, as written to the engine's text files.
std::string Utf16LeBytes(const std::u16string& text);

// A UTF-16LE file (the log among them) as text; empty when it is missing.
std::u16string ReadUtf16LeText(const std::filesystem::path& path);

// ASCII text as UTF-16.
std::u16string Widen(const std::string& text);
// Occurrences of part in text.
size_t CountOf(const std::u16string& text, const std::u16string& part);

}  // namespace KyTest
