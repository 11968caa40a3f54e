#pragma once
// The one log of a program run: every entry is echoed to the console (without
// level prefix and end marker) and, at or below the threshold, written as a
// <line> of the PI Diag 1.2 XML file. An entry runs from its first insertion to
// "[end-entry]"; the log keeps per-entry state and takes no lock, so a whole
// entry must come from one thread (inside parallel loops: one critical section).
#include <iomanip>
#include <iosfwd>
#include <sstream>
#include <string>

#include "core/file_open.h"

class DiagnosticsLog {
public:
    // When the file is opened. A program's log holds its XML in memory until
    // its runs know every file they read and write (WriteHeldFile), so that a
    // diagnostics file named like one of them never replaces it: it is then
    // left as it was (LeaveFile) and the log goes to the console alone.
    enum class Opening { AtOnce, WhenClaimed };

    // Opens fileName (empty: "Tarnu_Diag.xml"); falls back to the default name
    // once, then throws the int 320. WhenClaimed holds the file against other
    // runs (core/file_open.h, HeldFile) and writes no byte into it: one that
    // is not there is made empty, and removed again where the log never goes
    // there. A file another run writes at this moment gives way to a name of
    // this run's own beside it ("Tarnu_Diag_2.xml"), which the console names.
    DiagnosticsLog(const std::string& fileName, int threshold, Opening opening = Opening::AtOnce);
    DiagnosticsLog();
    // Same, writing the console side to `console` instead of standard output.
    DiagnosticsLog(const std::string& fileName, int threshold, std::ostream& console,
                   Opening opening = Opening::AtOnce);
    ~DiagnosticsLog();
    // Ends the XML file as the destructor does, for a process that ends
    // without unwinding; later entries reach the console only. A log that
    // still holds its XML (no run got as far as to know its files) writes it
    // first, unless the file holds something else than diagnostics: that
    // file is left as it was, and the console says so.
    void Close();

    // Whether the XML is still held in memory.
    bool FileHeld() const { return held; }
    // Whether writing the file loses nothing: there is none, it is empty or
    // no regular file, or it holds the diagnostics of an earlier run.
    bool FileHoldsNothingToLose() const;
    // Opens (truncates) the file and writes what was held; later entries
    // follow at once. Nothing when the file is no longer held.
    void WriteHeldFile();
    // The held XML is dropped and the file never opened: it stays as it was.
    void LeaveFile();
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
    void openFile(Opening opening);
    // Opens the file anew through core/file_open.h: never through a link; a
    // file with other names (a snapshot's) gets a new file under the name.
    bool openForWriting();
    // Holds the file for WhenClaimed; false where it cannot be written.
    bool holdFile();
    // The first free name "<stem>_<n><extension>" beside the file another run holds.
    bool takeNameOfOwn();
    void writeHead();
    // The XML side: the held text or the file.
    std::ostream& xml() { return held ? static_cast<std::ostream&>(heldText) : file; }
    bool xmlGood() { return !left && xml().good(); }

    int processNumber = 0;
    std::ostream* console;
    OutputFileStream file;
    HeldFile hold;
    std::ostringstream heldText;
    bool held = false;
    bool left = false;
    bool atEntryStart = true;
    bool suppressed = false;
    int level = 0;
    std::string fragment;
    std::string fileName;
    std::string openFailure;  // why the file last tried could not be opened
    int threshold = 4;
};
