// An empty program: linked with one whole library layer and the layers below
// it, it fails to link when that layer calls into a layer above it.
int main() { return 0; }
