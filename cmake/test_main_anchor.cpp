// Every test program links GoogleTest's main; this file only gives the
// executable a source of its own before its folders add their tests.
