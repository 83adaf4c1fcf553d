// bandlvl-corpus: bandlvl's measures over a whole test set, into a table and a summary.
#include "corpus/corpus_main.h"

int main(int argc, char** argv) { return bandlvl::corpus_main(argc, argv); }
