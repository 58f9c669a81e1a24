// Every header of formats/ includes this: a library below formats/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x04)
#error "formats/ lies above this layer"
#endif
