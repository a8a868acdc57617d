// Built against one layer's include root only: the header named on the command line must be
// one that layer may include, or the build fails.
#include KESTUVAN_PROBE_HEADER
