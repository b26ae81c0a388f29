// Placeholder until the first-stage boot exists: returns at once.
extern "C" void bst_main() {}
