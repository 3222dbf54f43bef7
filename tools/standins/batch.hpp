// Batch files for the cmd stand-in: the part of the Windows command processor's
// batch language that the installer's own scripts use, run as Windows runs it.
//
// Supported: "@" before a command, echo (and echo off/on), set name=value,
// set "name=value", set /a with + - * / % and parentheses, labels, goto (also
// goto :eof), if [/i] [not] a==b, if [not] exist path, an if's command in
// parentheses on the same line, timeout /t N [/nobreak], del/erase of files,
// rmdir/rd of empty folders, rem and "::" comments, exit [/b] [code], and
// "> nul" after a command, commands joined with "&" on one line. Expansion:
// %name% (names without case), %%, %0-%9, %~1 (quotes removed), %~f0 (the
// batch file's full path), %~dp0 (its folder, with a separator at the end). "\" separates
// folders as "/" does. Anything else gets the lines Windows prints for an
// unknown command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace installer::standin {

// Runs the batch file with its arguments (each as the command line gave it,
// without quotes). The file is read line by line as it runs: a batch file that
// deletes itself reads no further line. Returns the exit code.
std::int32_t run_batch_file(const std::string& path, const std::vector<std::string>& arguments);

// Whether a /c command names a batch file (".bat" or ".cmd").
bool is_batch_name(const std::string& name);

}  // namespace installer::standin
