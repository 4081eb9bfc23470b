// The base runtime's threads that create files in its storage folder late:
// the logging thread makes the log folder and its file at its first line, and
// the completion report channel's thread opens its store when a run with a
// numeric app id starts the channel. A fixture that deletes a storage folder
// the runtime may have used waits for them first, or a file can appear while
// the folder is removed.
#ifndef TESTING_TAMREL_STORAGE_WRITERS_H_
#define TESTING_TAMREL_STORAGE_WRITERS_H_

namespace tamrel::test {

// Runs what each writer was given so far; nothing for a writer that never
// started. Call while the storage folders are still set.
void WaitForStorageWriters();

}  // namespace tamrel::test

#endif  // TESTING_TAMREL_STORAGE_WRITERS_H_
