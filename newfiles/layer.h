// Every header of newfiles/ includes this: a library below newfiles/ in the layer
// order (see DEVELOPERS.md) that includes one fails to build, as it would
// fail to link.
#if defined(KORVANTE_MAY_USE) && !(KORVANTE_MAY_USE & 0x10)
#error "newfiles/ lies above this layer"
#endif
