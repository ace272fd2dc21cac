# Mends what JUCE's LV2 helper writes into the bundle's descriptions:
# - the processor's one program has no name, so its preset would be listed as "": it is named;
# - the maker has no published e-mail address, and an empty `foaf:mbox <>` would name the bundle
#   itself as one: the line is left out.
#   cmake -DBUNDLE=<bundle folder> -DPRESET_NAME=<name> -P Lv2Metadata.cmake
file(READ "${BUNDLE}/manifest.ttl" manifest)
string(REGEX REPLACE "(a pset:Preset ;\n\tlv2:appliesTo <[^>]*> ;\n\trdfs:label )\"\"" "\\1\"${PRESET_NAME}\"" manifest "${manifest}")
file(WRITE "${BUNDLE}/manifest.ttl" "${manifest}")
file(READ "${BUNDLE}/dsp.ttl" dsp)
string(REPLACE "\t\tfoaf:mbox <> ;\n" "" dsp "${dsp}")
file(WRITE "${BUNDLE}/dsp.ttl" "${dsp}")
