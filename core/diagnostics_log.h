#pragma once
// The one log of a program run: every entry is echoed to the console (without
// level prefix and end marker) and, at or below the threshold, written as a
// <line> of the PI Diag 1.2 XML file. An entry runs from its first insertion to
// "[end-entry]"; the log keeps per-entry state and takes no lock, so a whole
// entry must come from one thread (inside parallel loops: one critical section).
#include <fstream>
#include <iomanip>
#include <iosfwd>
#include <string>

class DiagnosticsLog {
public:
    // Opens fileName (empty: "Tarnu_Diag.xml"); falls back to the default name
    // once, then throws the int 320.
    DiagnosticsLog(const std::string& fileName, int threshold);
    DiagnosticsLog();
    // Same, writing the console side to `console` instead of standard output.
    DiagnosticsLog(const std::string& fileName, int threshold, std::ostream& console);
    ~DiagnosticsLog();
    // Ends the XML file as the destructor does, for a process that ends
    // without unwinding; later entries reach the console only.
    void Close();
    DiagnosticsLog(const DiagnosticsLog&) = delete;
    DiagnosticsLog& operator=(const DiagnosticsLog&) = delete;

    DiagnosticsLog& operator<<(const char* text);
    DiagnosticsLog& operator<<(const std::string& text);
    DiagnosticsLog& operator<<(int value);
    DiagnosticsLog& operator<<(long value);
    DiagnosticsLog& operator<<(long long value);
    DiagnosticsLog& operator<<(unsigned int value);
    DiagnosticsLog& operator<<(unsigned long value);
    DiagnosticsLog& operator<<(double value);
    DiagnosticsLog& operator<<(float value);
    DiagnosticsLog& operator<<(char value);
    DiagnosticsLog& operator<<(const void* pointer);
    DiagnosticsLog& operator<<(decltype(std::setw(0)) manip);
    DiagnosticsLog& operator<<(decltype(std::setfill('0')) manip);

    const std::string& FileName() const { return fileName; }
    int Threshold() const { return threshold; }

private:
    template <typename T> DiagnosticsLog& insertValue(const T& value);
    void OpenEntryAndEscape(const std::string& text);
    void openFile();
    void writeHead();

    int processNumber = 0;
    std::ostream* console;
    std::ofstream file;
    bool atEntryStart = true;
    bool suppressed = false;
    int level = 0;
    std::string fragment;
    std::string fileName;
    int threshold = 4;
};
