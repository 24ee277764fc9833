// The shared replace-in-one-step cases against this backend.
#include "support/file_replace_tests.h"
