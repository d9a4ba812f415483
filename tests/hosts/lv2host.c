/* Minimal offline LV2 host (lilv + libsndfile): an independent host that loads the built bundle.
 *
 * lv2apply/lv2file cannot run JUCE LV2 plug-ins: JUCE requires urid:map, options and
 * bufsz:boundedBlockLength and has atom control ports. This host provides exactly those.
 *
 * usage: lv2host URI in.wav out.wav [--set PARAM_URI=VALUE]...
 *   Finds the plug-in through LV2_PATH, sets parameters with patch:Set messages on the
 *   control atom port, processes the file in 512-frame blocks and writes out.wav (32-bit float).
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define BLOCK 512
#define ATOM_CAPACITY 8192
#define MAX_URIS 256
#define MAX_PORTS 64
#define MAX_SETS 16

static char* uris[MAX_URIS];
static int numUris = 0;

static LV2_URID mapUri (LV2_URID_Map_Handle h, const char* uri)
{
    (void)h;
    for (int i = 0; i < numUris; ++i)
        if (strcmp (uris[i], uri) == 0)
            return (LV2_URID)(i + 1);
    if (numUris == MAX_URIS)
        return 0;
    uris[numUris] = strdup (uri);
    return (LV2_URID)++numUris;
}

typedef struct
{
    LV2_Atom_Sequence seq;
    uint8_t body[ATOM_CAPACITY];
} AtomBuf;

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf (stderr, "usage: %s URI in.wav out.wav [--set URI=V]...\n", argv[0]);
        return 2;
    }
    const char* pluginUri = argv[1];
    char* setUri[MAX_SETS];
    float setVal[MAX_SETS];
    int numSets = 0;
    for (int i = 4; i < argc; ++i)
    {
        if (strcmp (argv[i], "--set") == 0 && i + 1 < argc && numSets < MAX_SETS)
        {
            char* arg = strdup (argv[++i]);
            char* eq = strrchr (arg, '=');
            if (! eq)
            {
                fprintf (stderr, "bad --set %s\n", arg);
                return 2;
            }
            *eq = 0;
            setUri[numSets] = arg;
            setVal[numSets++] = strtof (eq + 1, NULL);
        }
        else
        {
            fprintf (stderr, "unknown arg %s\n", argv[i]);
            return 2;
        }
    }

    SF_INFO inInfo;
    memset (&inInfo, 0, sizeof inInfo);
    SNDFILE* in = sf_open (argv[2], SFM_READ, &inInfo);
    if (! in)
    {
        fprintf (stderr, "cannot open %s\n", argv[2]);
        return 2;
    }

    LilvWorld* world = lilv_world_new();
    lilv_world_load_all (world); /* honours LV2_PATH */
    LilvNode* uriNode = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (! plugin)
    {
        fprintf (stderr, "plugin %s not found (LV2_PATH?)\n", pluginUri);
        return 2;
    }

    LV2_URID_Map map = { NULL, mapUri };
    LV2_Feature mapFeature = { LV2_URID__map, &map };
    const int32_t minBlock = 1, maxBlock = BLOCK, seqSize = ATOM_CAPACITY;
    const float rate = (float)inInfo.samplerate;
    LV2_Options_Option options[] = { { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof (float),
                                       mapUri (NULL, LV2_ATOM__Float), &rate },
                                     { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__minBlockLength), sizeof (int32_t),
                                       mapUri (NULL, LV2_ATOM__Int), &minBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t),
                                       mapUri (NULL, LV2_ATOM__Int), &maxBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__nominalBlockLength), sizeof (int32_t),
                                       mapUri (NULL, LV2_ATOM__Int), &maxBlock },
                                     { LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
                                       mapUri (NULL, LV2_ATOM__Int), &seqSize },
                                     { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL } };
    LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* features[] = { &mapFeature, &optionsFeature, &boundedFeature, NULL };

    LilvInstance* inst = lilv_plugin_instantiate (plugin, inInfo.samplerate, features);
    if (! inst)
    {
        fprintf (stderr, "instantiate failed\n");
        return 1;
    }

    LilvNode* audioClass = lilv_new_uri (world, LV2_CORE__AudioPort);
    LilvNode* controlClass = lilv_new_uri (world, LV2_CORE__ControlPort);
    LilvNode* atomClass = lilv_new_uri (world, LV2_ATOM__AtomPort);
    LilvNode* inputClass = lilv_new_uri (world, LV2_CORE__InputPort);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    static float audio[MAX_PORTS][BLOCK];
    static float control[MAX_PORTS];
    static AtomBuf atoms[MAX_PORTS];
    int audioIn[MAX_PORTS], audioOut[MAX_PORTS], nIn = 0, nOut = 0, atomIn = -1, atomOut[MAX_PORTS], nAtomOut = 0;
    float defaults[MAX_PORTS];
    lilv_plugin_get_port_ranges_float (plugin, NULL, NULL, defaults);

    for (uint32_t p = 0; p < numPorts && p < MAX_PORTS; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        const int isIn = lilv_port_is_a (plugin, port, inputClass);
        if (lilv_port_is_a (plugin, port, audioClass))
        {
            lilv_instance_connect_port (inst, p, audio[p]);
            if (isIn)
                audioIn[nIn++] = (int)p;
            else
                audioOut[nOut++] = (int)p;
        }
        else if (lilv_port_is_a (plugin, port, controlClass))
        {
            control[p] = isnan (defaults[p]) ? 0.0f : defaults[p];
            lilv_instance_connect_port (inst, p, &control[p]);
        }
        else if (lilv_port_is_a (plugin, port, atomClass))
        {
            lilv_instance_connect_port (inst, p, &atoms[p]);
            if (isIn)
                atomIn = (int)p;
            else
                atomOut[nAtomOut++] = (int)p;
        }
        else
            lilv_instance_connect_port (inst, p, NULL);
    }
    if (nIn != inInfo.channels || nOut != inInfo.channels)
    {
        fprintf (stderr, "file has %d channels, plugin %d in / %d out\n", inInfo.channels, nIn, nOut);
        return 1;
    }

    SF_INFO outInfo = inInfo;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (argv[3], SFM_WRITE, &outInfo);
    if (! out)
    {
        fprintf (stderr, "cannot write %s\n", argv[3]);
        return 2;
    }

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    const LV2_URID patchSet = mapUri (NULL, LV2_PATCH__Set), patchProperty = mapUri (NULL, LV2_PATCH__property),
                   patchValue = mapUri (NULL, LV2_PATCH__value), atomChunk = mapUri (NULL, LV2_ATOM__Chunk);

    lilv_instance_activate (inst);

    float inter[BLOCK * MAX_PORTS], outInter[BLOCK * MAX_PORTS];
    double peakIn = 0, peakOut = 0;
    long frames = 0;
    int firstBlock = 1;
    sf_count_t got;
    while ((got = sf_readf_float (in, inter, BLOCK)) > 0)
    {
        for (int c = 0; c < nIn; ++c)
            for (sf_count_t i = 0; i < got; ++i)
                audio[audioIn[c]][i] = inter[i * nIn + c];

        if (atomIn >= 0)
        {
            lv2_atom_forge_set_buffer (&forge, (uint8_t*)&atoms[atomIn], sizeof (AtomBuf));
            LV2_Atom_Forge_Frame seqFrame;
            lv2_atom_forge_sequence_head (&forge, &seqFrame, 0);
            for (int s = 0; firstBlock && s < numSets; ++s)
            {
                LV2_Atom_Forge_Frame objFrame;
                lv2_atom_forge_frame_time (&forge, 0);
                lv2_atom_forge_object (&forge, &objFrame, 0, patchSet);
                lv2_atom_forge_key (&forge, patchProperty);
                lv2_atom_forge_urid (&forge, mapUri (NULL, setUri[s]));
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, setVal[s]);
                lv2_atom_forge_pop (&forge, &objFrame);
            }
            lv2_atom_forge_pop (&forge, &seqFrame);
        }
        for (int a = 0; a < nAtomOut; ++a)
        { /* output sequence: host announces capacity as an empty Chunk */
            atoms[atomOut[a]].seq.atom.type = atomChunk;
            atoms[atomOut[a]].seq.atom.size = ATOM_CAPACITY;
        }

        lilv_instance_run (inst, (uint32_t)got);
        firstBlock = 0;

        for (int c = 0; c < nOut; ++c)
            for (sf_count_t i = 0; i < got; ++i)
            {
                const float x = inter[i * nIn + c], y = audio[audioOut[c]][i];
                outInter[i * nOut + c] = y;
                peakIn = fmax (peakIn, fabs (x));
                peakOut = fmax (peakOut, fabs (y));
            }
        sf_writef_float (out, outInter, got);
        frames += (long)got;
    }

    lilv_instance_deactivate (inst);
    lilv_instance_free (inst);
    sf_close (out);
    sf_close (in);
    printf ("frames=%ld peak_in=%.6f peak_out=%.6f\n", frames, peakIn, peakOut);

    /* Everything is released, so a sanitized run reports only leaks of the plug-in itself. */
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (controlClass);
    lilv_node_free (audioClass);
    lilv_node_free (uriNode);
    lilv_world_free (world);
    for (int s = 0; s < numSets; ++s) free (setUri[s]);
    for (int u = 0; u < numUris; ++u) free (uris[u]);
    return frames > 0 ? 0 : 1;
}
