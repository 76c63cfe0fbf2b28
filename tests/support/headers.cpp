// Empty: the library exists for the precompiled header that the test
// programs compiled at -O0 include (see CMakeLists.txt).
