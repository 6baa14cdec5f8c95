"""The check of tarvik_options: tarvik's options as its command line takes
them, the playbook's own -o refused, and nothing that would make tarvik
search something else or nothing at all (a path, --, --help, a bad value,
which makes tarvik print its help and search nothing).

  tarvik_options | tarvik_option_problems  ->  [] when all is well
"""

FLAGS = set("befjTcs")
WITH_VALUE = set("tln")
LONG_FLAGS = {"--decompress", "--mask", "--one-file-system", "--as-written", "--documents"}
LONG_WITH_VALUE = {"--exclude", "--issuers"}
ISSUERS = {"current", "classic"}


def value_problem(option, value):
    if option == "t" and value not in ("1", "2"):
        return "-t takes 1 or 2, not %r" % value
    if option == "l" and not (value.isdigit() and int(value) > 0):
        return "-l takes a number of results above 0, not %r" % value
    if option == "n" and value == "":
        return "-n takes a list of extensions"
    if option == "--issuers" and value not in ISSUERS:
        return "--issuers takes current or classic, not %r" % value
    if option == "--exclude" and value == "":
        return "--exclude takes a pattern"
    return None


def tarvik_option_problems(options):
    if isinstance(options, str) or not isinstance(options, (list, tuple)):
        return ["tarvik_options must be a list, as [\"-b\", \"-T\"]"]
    problems = []
    wanted = None  # the option whose value the next item is
    for item in options:
        item = str(item)
        if wanted is not None:
            problem = value_problem(wanted, item)
            if problem:
                problems.append(problem)
            wanted = None
        elif item.startswith("--"):
            name, eq, value = item.partition("=")
            if name in LONG_FLAGS and not eq:
                continue
            if name in LONG_WITH_VALUE:
                if eq:
                    problem = value_problem(name, value)
                    if problem:
                        problems.append(problem)
                else:
                    wanted = name
                continue
            if name == "--":
                problems.append("-- would make what follows it a path to search")
            elif name in ("--help", "--version"):
                problems.append("%s makes tarvik search nothing" % name)
            else:
                problems.append("tarvik has no option %s" % item)
        elif item.startswith("-") and len(item) > 1:
            for at, letter in enumerate(item[1:], 1):
                if letter == "o":
                    problems.append("-o is the playbook's: it writes the log itself")
                    break
                if letter in WITH_VALUE:
                    if at + 1 < len(item):
                        problem = value_problem(letter, item[at + 1:])
                        if problem:
                            problems.append(problem)
                    else:
                        wanted = letter
                    break
                if letter not in FLAGS:
                    problems.append("tarvik has no option -%s (in %s)" % (letter, item))
                    break
        else:
            problems.append("%r is no option: tarvik would search it in place of tarvik_paths" % item)
    if wanted is not None:
        problems.append("%s%s wants a value after it" % ("" if wanted.startswith("--") else "-", wanted))
    return problems


class FilterModule:
    def filters(self):
        return {"tarvik_option_problems": tarvik_option_problems}


if __name__ == "__main__":
    import json
    import sys

    print(json.dumps(tarvik_option_problems(json.loads(sys.argv[1]))))
