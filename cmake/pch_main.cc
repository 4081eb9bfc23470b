// The one source of the targets that precompile a shared header
// (KelvoraPch.cmake): the header is compiled alongside it.
int main() { return 0; }
