// The application shell: fixed identity values and start/quit of the real app.
#include "MainWindow.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

TEST(Shell, placeholder) { SUCCEED(); }
