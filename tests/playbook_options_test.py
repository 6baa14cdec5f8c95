"""The playbook's check of tarvik_options against tarvik itself: each list
of options that the check lets through tarvik takes without a word, and
each that it refuses, with its exact problem, tarvik refuses too, with its
help.

  playbook_options_test.py TARVIK SOURCE_DIR
"""
import os
import subprocess
import sys
import tempfile

tarvik, src = sys.argv[1], sys.argv[2]
sys.path.insert(0, os.path.join(src, "contrib", "ansible", "filter_plugins"))
from tarvik_options import tarvik_option_problems  # noqa: E402

CASES = [
    (["--as-written"], []),
    (["--issuers=current"], []),
    (["--issuers=classic"], []),
    (["--issuers", "current"], []),
    (["--as-written", "--issuers=current", "-bT"], []),
    (["--issuers=newest"], ["--issuers takes current or classic, not 'newest'"]),
    (["--issuers=CURRENT"], ["--issuers takes current or classic, not 'CURRENT'"]),
    (["--issuers="], ["--issuers takes current or classic, not ''"]),
    (["--issuers"], ["--issuers wants a value after it"]),
    (["--as-written=1"], ["tarvik has no option --as-written=1"]),
]

failures = 0
with tempfile.TemporaryDirectory() as tmp:
    text = os.path.join(tmp, "text")
    with open(text, "w") as f:
        f.write("no number\n")
    for options, want in CASES:
        got = tarvik_option_problems(options)
        if got != want:
            print("FAIL: %s: the check says %r, not %r" % (options, got, want))
            failures += 1
        run = subprocess.run([tarvik] + options + ["-o", os.path.join(tmp, "log"), text],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        took = run.returncode == 0 and run.stderr == b"" and b"Usage:" not in run.stdout
        if took != (want == []):
            print("FAIL: %s: the check %s it, tarvik %s it (%r)"
                  % (options, "takes" if want == [] else "refuses", "takes" if took else "refuses",
                     (run.stderr or run.stdout)[:200]))
            failures += 1
sys.exit(1 if failures else 0)
