// Where the demo programs keep what they write: a temporary folder of their
// own, with the SDK's log lines (its log files, and what it prints on the
// console) in its "logs" folder, so that the demos' own output stays
// readable and nothing lands in the working or shared temporary folder.
#ifndef EXAMPLES_DEMO_FOLDER_H_
#define EXAMPLES_DEMO_FOLDER_H_

#include <filesystem>

namespace kelvora_demo {

// Makes a fresh "kelvora_demo.XXXXXX" folder under the temporary folder with
// "logs" in it, sends the process's standard error (the SDK's console) to
// "logs/console.log" and points the SDK's log files at "logs". The folder,
// or empty when any step failed. Call before the SDK logs anything.
std::filesystem::path MakeDemoFolder();

}  // namespace kelvora_demo

#endif  // EXAMPLES_DEMO_FOLDER_H_
