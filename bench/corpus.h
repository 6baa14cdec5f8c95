// Seeded generators of the benchmark corpora. The bytes depend on the seed
// and the size alone (own PRNG, no library distributions), so every machine
// times the same input.
#ifndef TARVIK_BENCH_CORPUS_H
#define TARVIK_BENCH_CORPUS_H

#include <stdint.h>
#include <stdio.h>

// Raise whenever the bytes a generator writes change: stored corpora are
// regenerated when it differs.
#define CORPUS_VERSION 2

// The digit-dense corpus leaves out what the issuer rules of either table
// report, so its bytes change with them too: a hash of the rules.
unsigned rules_hash();

// Each returns the number of card numbers it planted, which is exactly the
// number of result lines tarvik should print for the output; -1 on error.
// bytes is a lower bound: the last line is always written whole.
long long gen_mixed(FILE *f, long long bytes, uint64_t seed);
long long gen_digits(FILE *f, long long bytes, uint64_t seed);
long long gen_noise(FILE *f, long long bytes, uint64_t seed);
// Ordinary logs of services without a card number: 0 planted, though a
// scan that joins digits across line ends finds some.
long long gen_applog(FILE *f, long long bytes, uint64_t seed);
// dirs directories of files small files of mixed text each, below dir.
long long gen_tree(const char *dir, int dirs, int files, uint64_t seed);
// A payment service's log, a card number on every line; files of kib KiB
// of such logs, 100 to a directory, below dir.
long long gen_paylog(FILE *f, long long bytes, uint64_t seed);
long long gen_paytree(const char *dir, int files, int kib, uint64_t seed);
// A tarvik log of runs with several option sets (never -f, so that cut -f 2
// finds the type) over a fixed estate of 100,000 files in 5,000 directories
// holding 1,000,000 distinct numbers, as many lines as fill bytes; returns
// the number of lines. A smaller log of the same seed is the start of a
// larger one.
long long gen_log(FILE *f, long long bytes, uint64_t seed);

#endif
