// STUB: replaced by veldo-info.
int main() { return 0; }
