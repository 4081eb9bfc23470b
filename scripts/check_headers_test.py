#!/usr/bin/python3
"""The header check's own cases: what must fail and what must not."""
import importlib.util
import os
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("check_headers",
                                              os.path.join(HERE, "check_headers.py"))
check_headers = importlib.util.module_from_spec(spec)
spec.loader.exec_module(check_headers)


class CheckHeadersTest(unittest.TestCase):
    CASES = [
        # (name, header text, compiles alone)
        ("uses size_t without including what declares it",
         "inline size_t Twice(size_t n) { return 2 * n; }\n", False),
        ("includes what declares size_t",
         "#include <cstddef>\ninline std::size_t Twice(std::size_t n) { return 2 * n; }\n", True),
        # Warnings its users never see: about the header's own internal
        # functions and constants, as when the header was the compiled file.
        ("has unused internal functions and constants",
         "#pragma once\n"
         "static inline int AlignSize(int n) { return (n + 15) & -16; }\n"
         "static const int kLargeBlock = 1 << 20;\n"
         "static inline int Offset(int i) { return i; }\n"
         "template <typename F> void ForEach(F f) { f(Offset(0)); }\n", True),
        # A warning every user sees still fails.
        ("has an unused variable in an inline function",
         "inline int Value() { int unused; return 1; }\n", False),
    ]

    def test_a_header_compiles_alone_only_when_it_includes_what_it_uses(self):
        with tempfile.TemporaryDirectory() as folder:
            for name, text, compiles in self.CASES:
                with self.subTest(name):
                    header = os.path.join(folder, name.replace(" ", "_") + ".h")
                    with open(header, "w") as f:
                        f.write(text)
                    _, code, errors = check_headers.check(header, {})
                    self.assertEqual(code == 0, compiles, errors)

    def test_each_header_falls_in_the_share_once_in_its_cycle(self):
        for header in ("sdk/kelvora/a.h", "platform/ncnn/allocator.h", "x.h"):
            days = [day for day in range(20000, 20021)
                    if check_headers.in_share(header, 7, day)]
            self.assertEqual(len(days), 3, header)
            self.assertEqual(days[1] - days[0], 7, header)


if __name__ == "__main__":
    unittest.main()
