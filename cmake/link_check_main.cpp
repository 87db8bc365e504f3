// The link check of a layer: linked with every object of the layer's
// library and only the layers below it, so any reference to a higher layer
// leaves a symbol undefined and fails the link. It never runs.
int main() {
    return 0;
}
