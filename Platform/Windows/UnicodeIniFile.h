#pragma once

#include <cstddef>

// Writes an INI file in UTF-16 little-endian text: "[section]" and "key=value" lines ending in CR LF.
// Usable inside a crash signal: no allocation, fixed buffers, plain system calls. The path is held
// by the caller and must outlive the writer.
class UnicodeIniFile
{
public:
    UnicodeIniFile() = default;
    ~UnicodeIniFile();
    UnicodeIniFile(const UnicodeIniFile&) = delete;
    UnicodeIniFile& operator=(const UnicodeIniFile&) = delete;

    // Closes the previous file. With the Unicode option a missing file is created and starts with
    // the byte-order mark FF FE; an existing file is appended to. False when nothing could be opened.
    bool Open(const char* path, bool unicode);
    // Writes key=value under section (the section line first when the last line written belonged
    // to another section). False when any argument is missing or the write fails.
    bool Write(const char* section, const char* key, const char* value);
    // Pushes what was written to the disk.
    void Flush();
    void Close();

private:
    bool WriteUtf16(const char* utf8);

    int m_Descriptor = -1;
    char m_Section[128] = {};
};

// Converts UTF-8 to UTF-16 little-endian bytes in target; malformed bytes become U+FFFD. Answers the
// bytes written (whole code units only).
std::size_t ConvertUtf8ToUtf16LE(const char* utf8, unsigned char* target, std::size_t capacity);
