// The baseline of the start-up figures (startup.py): a C++ program that does
// nothing, linked with the C++ standard library as every program here is.
#include <iostream>

int main() { std::cout << std::flush; }
