#pragma once
// The Ctrl-C menus of both programs: the command states the SIGINT handler,
// the menus and the partner share, the menu texts and the answer readers.
#include <cstdio>

// Command states shared by the SIGINT handler, the menus and the partner.
enum CommandState : int {
    kRunOn = 0,
    kCtrlCPressed = 1,  // also: cancel with the next interval requested
    kStopNow = 2,
    kFlushAndGoOn = 3,
    kCancelled = 99,
};

// Exit codes of a run that ends at the user's or the partner's request.
constexpr int kExitCancelled = 99;
constexpr int kExitStoppedWithoutSaving = 98;

// The time-loop menus as logged ("SKIP: ": console only).
extern const char kVarivazuTimeLoopMenu[];
extern const char kTopmodelTimeLoopMenu[];

// Leading decimal integer of text after blanks, as scanf's "%ld" takes it.
bool leading_long(const char* text, long& value);

// Varivazu time-loop menu: the first non-blank character, '0'..'9' as its
// value, anything else and the end of input 0. The rest of the line stays unread.
int read_time_loop_answer(std::FILE* in);
// Waiting-loop menu: the leading decimal integer of the next word; 0..3 is the
// answer, anything else (no number, out of range, end of input) 0.
int read_waiting_answer(std::FILE* in);

// TOPMODEL time-loop menu: one word of at most 300 characters read into a
// buffer that lives for the whole run, so an empty read (end of input) answers
// what the buffer held before; the leading base-10 number of the word, 0
// without one, and anything outside 0..3 is 0.
class MenuWordReader {
public:
    int Read(std::FILE* in);

private:
    char word_[301] = {};
};
