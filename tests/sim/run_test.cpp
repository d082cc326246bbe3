// placeholder until the module runs
#include <gtest/gtest.h>
