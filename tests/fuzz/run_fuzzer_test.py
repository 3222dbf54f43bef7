#!/usr/bin/env python3
"""Tests of fuzz/run_fuzzer.sh with a stand-in fuzzer. Usage: run_fuzzer_test.py PATH_TO_RUN_FUZZER_SH"""

import json
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

SCRIPT = None

# Acts as a libFuzzer target started with -jobs: writes its log into the
# folder it runs in, a new input into the first corpus, and an artifact named
# by FAKE_FUZZER_RUN under -artifact_prefix; records its folder and arguments.
FAKE_FUZZER = """#!{python}
import json, os, sys
run = os.environ["FAKE_FUZZER_RUN"]
args = sys.argv[1:]
with open(os.environ["FAKE_FUZZER_RECORD"], "a", encoding="utf-8") as f:
    f.write(json.dumps({{"cwd": os.getcwd(), "args": args}}) + "\\n")
with open("fuzz-0.log", "w", encoding="utf-8") as f:
    f.write("log of run " + run + "\\n")
corpora = [a for a in args if not a.startswith("-")]
with open(os.path.join(corpora[0], "input-" + run), "w", encoding="utf-8") as f:
    f.write(run)
prefix = [a.split("=", 1)[1] for a in args if a.startswith("-artifact_prefix=")][-1]
with open(prefix + "crash-" + run, "w", encoding="utf-8") as f:
    f.write(run)
sys.exit(int(os.environ.get("FAKE_FUZZER_EXIT", "0")))
"""


class Folder:
    """A folder of its own holding the stand-in fuzzer, a seed corpus and a dictionary."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="run_fuzzer_")
        self.fuzzer = os.path.join(self.root, "fake_fuzzer")
        with open(self.fuzzer, "w", encoding="utf-8") as f:
            f.write(FAKE_FUZZER.format(python=sys.executable))
        os.chmod(self.fuzzer, os.stat(self.fuzzer).st_mode | stat.S_IXUSR)
        os.makedirs(os.path.join(self.root, "seeds"))
        with open(os.path.join(self.root, "words.dict"), "w", encoding="utf-8") as f:
            f.write('"a"\n')
        self.record = os.path.join(self.root, "record.jsonl")
        self.work = os.path.join(self.root, "work")

    def run(self, number, args, exit_code=0, cwd=None):
        """Runs the script from the folder (or `cwd` below it); its status and the
        fuzzer's record of this run."""
        env = dict(os.environ, FAKE_FUZZER_RUN=str(number), FAKE_FUZZER_RECORD=self.record,
                   FAKE_FUZZER_EXIT=str(exit_code))
        done = subprocess.run(["bash", SCRIPT] + args, cwd=self.path(cwd or ""), env=env,
                              capture_output=True, text=True)
        lines = []
        if os.path.exists(self.record):
            with open(self.record, encoding="utf-8") as f:
                lines = f.read().splitlines()
        return done, (json.loads(lines[-1]) if len(lines) == number else None)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def put(self, *parts):
        """Writes a small file at a path below the folder, with its folders."""
        path = self.path(*parts)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as out:
            out.write(parts[-1])

    def close(self):
        shutil.rmtree(self.root)


class RunFuzzerTest(unittest.TestCase):
    def setUp(self):
        self.folder = Folder()

    def tearDown(self):
        self.folder.close()

    def test_artifacts_of_earlier_runs_stay_and_the_corpus_starts_afresh(self):
        f = self.folder
        done, _ = f.run(1, [f.fuzzer, f.path("seeds"), f.work])
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in ("leak-1", "timeout-1", "oom-1"):
            with open(os.path.join(f.work, "artifacts", name), "w", encoding="utf-8") as out:
                out.write(name)
        with open(os.path.join(f.work, "notes.txt"), "w", encoding="utf-8") as out:
            out.write("mine")

        # The second run finds a crash: the script ends as the fuzzer did.
        done, _ = f.run(2, [f.fuzzer, f.path("seeds"), f.work], exit_code=1)
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertEqual(sorted(os.listdir(os.path.join(f.work, "artifacts"))),
                         ["crash-1", "crash-2", "leak-1", "oom-1", "timeout-1"])
        self.assertEqual(os.listdir(os.path.join(f.work, "corpus")), ["input-2"])
        self.assertTrue(os.path.isfile(os.path.join(f.work, "notes.txt")))

    def test_the_fuzzers_logs_go_into_the_work_folder(self):
        f = self.folder
        done, record = f.run(1, [f.fuzzer, f.path("seeds"), f.work, "-jobs=2"])
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(record["cwd"], os.path.join(f.work, "logs"))
        self.assertEqual(os.listdir(os.path.join(f.work, "logs")), ["fuzz-0.log"])
        self.assertFalse(os.path.exists(f.path("fuzz-0.log")))
        # The next run's logs replace them.
        with open(os.path.join(f.work, "logs", "fuzz-3.log"), "w", encoding="utf-8") as out:
            out.write("an older run's")
        f.run(2, [f.fuzzer, f.path("seeds"), f.work, "-jobs=2"])
        self.assertEqual(os.listdir(os.path.join(f.work, "logs")), ["fuzz-0.log"])

    def test_relative_paths_are_taken_from_the_folder_the_script_starts_in(self):
        f = self.folder
        # A file named as a number is here too: a count stays a count.
        with open(f.path("2"), "w", encoding="utf-8") as out:
            out.write("")
        done, record = f.run(1, ["./fake_fuzzer", "seeds", "work", "-dict=words.dict", "-jobs=2",
                                 "-only_ascii=absent", "-exact_artifact_path=crashes/one", "seeds"])
        self.assertEqual(done.returncode, 0, done.stderr)
        args = record["args"]
        self.assertIn("-dict=" + f.path("words.dict"), args)
        self.assertIn("-jobs=2", args)
        # A value that names nothing here is handed on as it is, but for the
        # artifact options, which name what the fuzzer is to write.
        self.assertIn("-only_ascii=absent", args)
        self.assertIn("-exact_artifact_path=" + f.path("crashes", "one"), args)
        # The extra corpus, the new inputs' corpus and the seeds, in that order.
        self.assertEqual(args[-3:], [f.path("seeds"), f.path("work", "corpus"), f.path("seeds")])
        self.assertTrue(os.path.isfile(f.path("work", "artifacts", "crash-1")))

    def test_no_call_deletes_a_corpus_it_is_given(self):
        # (case, files there before, folder it starts in, arguments, exit code,
        # files there after: every file before, and the run's new input if any)
        cases = [
            ("resuming from the last run's corpus", ["work/corpus/input-1"], "",
             ["{fuzzer}", "work/corpus", "work"], 0, ["work/corpus/input-2"]),
            ("the seeds as the work folder's corpus, inside it", ["fuzz/corpus/seed"], "fuzz",
             ["{fuzzer}", "corpus", "."], 0, ["fuzz/corpus/input-2"]),
            ("the seeds as the work folder's corpus", ["fuzz/corpus/seed"], "",
             ["{fuzzer}", "fuzz/corpus", "fuzz"], 0, ["fuzz/corpus/input-2"]),
            ("the work folder inside the seeds", ["seeds/work/corpus/seed"], "",
             ["{fuzzer}", "seeds", "seeds/work"], 0, ["seeds/work/corpus/input-2"]),
            ("the seeds inside the work folder's corpus", ["work/corpus/seeds/seed"], "",
             ["{fuzzer}", "work/corpus/seeds", "work"], 0, ["work/corpus/input-2"]),
            ("an extra corpus as the work folder's corpus", ["work/corpus/input-1"], "",
             ["{fuzzer}", "seeds", "work", "work/corpus"], 0, ["work/corpus/input-2"]),
            ("the seeds as the work folder's logs", ["work/logs/seed"], "",
             ["{fuzzer}", "work/logs", "work"], 0, ["work/corpus/input-2"]),
            ("an empty work folder", ["corpus/seed", "logs/fuzz-0.log"], "",
             ["{fuzzer}", "seeds", ""], 2, []),
        ]
        for case, before, cwd, args, code, added in cases:
            with self.subTest(case):
                f = Folder()
                try:
                    for file in before:
                        f.put(*file.split("/"))
                    done, _ = f.run(2, [a.format(fuzzer=f.fuzzer) for a in args], cwd=cwd)
                    self.assertEqual(done.returncode, code, done.stderr)
                    if code == 2:
                        self.assertIn("usage: run_fuzzer.sh", done.stderr)
                    for file in before + added:
                        self.assertTrue(os.path.isfile(f.path(*file.split("/"))), file)
                finally:
                    f.close()


if __name__ == "__main__":
    SCRIPT = os.path.abspath(sys.argv.pop(1))
    unittest.main()
