/*
 * Shows how the environment's locale affects printf and strtod decimals.
 */
#include <clocale>
#include <cstdio>
#include <cstdlib>
int main(){ printf("%s\n", setlocale(LC_ALL, "")); printf("%.2f %g\n", 1.5, strtod("1.5",nullptr)); }
