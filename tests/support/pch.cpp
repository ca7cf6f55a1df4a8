// Compiles the precompiled header that the test executables share. An executable, so that the
// header is compiled with the executables' flags (-fPIE).
int main() {}
