#!/usr/bin/env python3
"""The folder dependency check finds each kind of fault in a small source tree, and passes a clean one."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "check_folder_dependencies.py")

CLEAN = {
    "common/text.h": "",
    "platform/folders.h": '#include "common/text.h"\n',
    "core/log/logger.h": '#include "platform/folders.h"\n',
    "core/settings/store.cpp": '#include "core/log/logger.h"\n',
    "ui/window.cpp": '#include "core/settings/store.cpp"\n',
    "edition/demo/main.cpp": '#include "ui/window.cpp"\n// the Demo edition\n',
}


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w", encoding="utf-8") as handle:
                handle.write(text)
        result = subprocess.run([sys.executable, SCRIPT, root], capture_output=True, text=True)
        return result.returncode, result.stdout


class FolderDependencyCheck(unittest.TestCase):
    def test_clean_tree_passes(self):
        code, out = run_check(CLEAN)
        self.assertEqual(code, 0, out)

    def test_each_fault_is_reported_with_its_include_line(self):
        cases = [
            ("cycle", {"core/log/logger.h": '#include "platform/folders.h"\n#include "core/settings/store.cpp"\n'},
             "folders include each other in a cycle: core/log -> core/settings -> core/log"),
            ("core includes the edition", {"core/log/extra.cpp": '#include "edition/demo/main.cpp"\n'},
             "core/log must not include edition/demo:\n    core/log/extra.cpp:1 -> edition/demo/main.cpp"),
            ("core includes the windows", {"core/log/extra.cpp": '#include "ui/window.cpp"\n'},
             "core/log must not include ui"),
            ("OS layer includes the core", {"platform/extra.cpp": '#include "core/log/logger.h"\n'},
             "platform must not include core/log"),
            ("common includes anything", {"common/extra.h": '#include "platform/folders.h"\n'},
             "common must not include platform"),
            ("shared code names the edition", {"core/log/extra.cpp": '// as DEMO does\n'},
             "the shared code names the edition 'demo': core/log/extra.cpp:1"),
        ]
        for name, changes, expected in cases:
            with self.subTest(name):
                code, out = run_check({**CLEAN, **changes})
                self.assertEqual(code, 1, out)
                self.assertIn(expected, out)


if __name__ == "__main__":
    unittest.main()
