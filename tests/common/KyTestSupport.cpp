/*
 * Test helpers that work on the real file system and clock. ScopedTempDir creates a private folder
 * with mkdtemp and makes it the working directory, then restores the previous directory and
 * deletes the folder when it is destroyed. The text helpers read files as raw bytes and build
 * UTF-16 from little-endian pairs.
 */
#include "KyTestSupport.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace KyTest {

ScopedTempDir::ScopedTempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "kytest-XXXXXX").string();
    // mkdtemp replaces the trailing XXXXXX inside the buffer itself, so pattern holds the real
    // folder name afterwards.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    // The old directory is saved before switching, so the destructor can go back to it.
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(path_);
}

ScopedTempDir::~ScopedTempDir()
{
    // The error_code overloads keep the destructor from throwing; the folder is removed even when
    // going back to the old directory fails.
    std::error_code ec;
    std::filesystem::current_path(previous_, ec);
    std::filesystem::remove_all(path_, ec);
}

double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::string ReadFileBytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    // A missing file leaves the stream failed, which gives an empty string.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string Utf16LeBytes(const std::u16string& text)
{
    std::string out;
    for (char16_t c : text) {
        out += static_cast<char>(c & 0xFF);
        out += static_cast<char>(c >> 8);
    }
    return out;
}

std::u16string ReadUtf16LeText(const std::filesystem::path& path)
{
    const std::string bytes = ReadFileBytes(path);
    std::u16string text;
    // A trailing odd byte is dropped, so 5 bytes give 2 units.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        text +=
            static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | static_cast<unsigned char>(bytes[i + 1]) << 8);
    return text;
}

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

size_t CountOf(const std::u16string& text, const std::u16string& part)
{
    size_t n = 0;
    // Each search starts one unit after the last match, so overlapping matches count: "aa" occurs
    // twice in "aaa".
    for (size_t at = text.find(part); at != std::u16string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

}  // namespace KyTest
