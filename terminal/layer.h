// Every header of terminal/ includes this: a library below terminal/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x08)
#error "terminal/ lies above this layer"
#endif
