/* Minimal offline LV2 host (lilv + libsndfile): an independent host that loads the built bundle.
 *
 * lv2apply/lv2file cannot run JUCE LV2 plug-ins (atom ports, urid:map); this host provides what
 * they need and can play the part of hosts that give less, or give it differently.
 *
 * usage: lv2host URI in.wav out.wav [option]...
 *   --set PARAM_URI=VALUE   set a parameter with a patch:Set message before the first block
 *   --port SYMBOL=VALUE     set an input control port before the first block
 *   --load-state FILE       restore a state saved by --save-state (or by any lilv host): the
 *                           plug-in's state first, then the port values it holds, as hosts do
 *   --preset URI            load a preset the same way
 *   --restore-at-block N    restore the state or preset before block N (default 0, the first)
 *   --save-state FILE       save the state (plug-in state and input port values) after the run
 *   --expect SYMBOL=VALUE   after the run, the control port SYMBOL must hold VALUE
 *   --expect-exact SYMBOL=VALUE
 *                           after the run, the control port SYMBOL must hold exactly the float
 *                           nearest the decimal VALUE (a value on the parameter's grid)
 *   --ports-agree           after the run, every input port X must equal its output port X_out
 *   --unconnected SYMBOL    leave the control port SYMBOL unconnected (a host may, where the port
 *                           is lv2:connectionOptional)
 *   --declared-output-only  every event the plug-in sends on its atom output must be one its
 *                           output port declares (atom:supports): here state:StateChanged
 *   --block-length-type int4|int8|long|none|zero|no-options
 *                           how the block-length options are given (default int4); 'none' leaves
 *                           them out, 'no-options' leaves out the options feature altogether
 *   --max-block N           the maximum block length announced (default 512)
 *   --bench N               instead of rendering: run the input through the plug-in in blocks of N
 *                           frames (at most 4096) for five timed runs of a second or more each, as
 *                           a host's audio thread does (atom ports reset every block), and print
 *                           the fastest run's CPU time per frame; out.wav is not written
 * --port values are set first. The file is processed in 512-frame blocks and out.wav is written
 * as 32-bit float. The file's channels feed the plug-in's first audio inputs; any input beyond
 * them (a sidechain) is connected and stays silent.
 */
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/options/options.h>
#include <lv2/parameters/parameters.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <sndfile.h>

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#define BLOCK 512
#define MAX_FRAMES 4096 /* the largest block of --bench */
#define ATOM_CAPACITY 8192
#define MAX_URIS 256
#define MAX_PORTS 64
#define MAX_ARGS 16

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

static const char* unmapUri (LV2_URID_Unmap_Handle h, LV2_URID urid)
{
    (void)h;
    return urid >= 1 && urid <= (LV2_URID)numUris ? uris[urid - 1] : NULL;
}

typedef struct
{
    LV2_Atom_Sequence seq;
    uint8_t body[ATOM_CAPACITY];
} AtomBuf;

typedef struct
{
    char* name;
    float value;
} Assignment;

static int parseAssignment (const char* text, Assignment* out)
{
    char* copy = strdup (text);
    char* eq = strrchr (copy, '=');
    if (! eq)
    {
        fprintf (stderr, "expected NAME=VALUE, got %s\n", text);
        free (copy);
        return 0;
    }
    *eq = 0;
    out->name = copy;
    out->value = strtof (eq + 1, NULL);
    return 1;
}

/* The host's side of the control ports, looked up by symbol for lilv's state functions. */
typedef struct
{
    const LilvPlugin* plugin;
    float* control;
    LV2_URID atomFloat;
} PortValues;

static float* controlBySymbol (PortValues* ports, LilvWorld* world, const char* symbol)
{
    LilvNode* node = lilv_new_string (world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol (ports->plugin, node);
    lilv_node_free (node);
    return port ? &ports->control[lilv_port_get_index (ports->plugin, port)] : NULL;
}

static LilvWorld* theWorld;

static void setPortValue (const char* symbol, void* userData, const void* value, uint32_t size, uint32_t type)
{
    PortValues* ports = (PortValues*)userData;
    float* control = controlBySymbol (ports, theWorld, symbol);
    if (control && size == sizeof (float) && type == ports->atomFloat)
        memcpy (control, value, sizeof (float));
    else
        fprintf (stderr, "state sets unknown port %s\n", symbol);
}

static const void* getPortValue (const char* symbol, void* userData, uint32_t* size, uint32_t* type)
{
    PortValues* ports = (PortValues*)userData;
    float* control = controlBySymbol (ports, theWorld, symbol);
    *size = control ? sizeof (float) : 0;
    *type = control ? ports->atomFloat : 0;
    return control;
}

static char* readWholeFile (const char* path)
{
    FILE* f = fopen (path, "rb");
    if (! f)
        return NULL;
    fseek (f, 0, SEEK_END);
    const long size = ftell (f);
    fseek (f, 0, SEEK_SET);
    char* text = size >= 0 ? malloc ((size_t)size + 1) : NULL;
    if (text && fread (text, 1, (size_t)size, f) == (size_t)size)
        text[size] = 0;
    else
    {
        free (text);
        text = NULL;
    }
    fclose (f);
    return text;
}

static double cpuSeconds (void)
{
    struct timespec now;
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
    return (double)now.tv_sec + (double)now.tv_nsec * 1e-9;
}

/* --bench: the whole input, read once, looped through the plug-in in blocks of `block` frames.
   Each block is what a host's audio thread does: copy the input in, give run() an empty input
   sequence and the output sequences their capacity, run. Prints the fastest of five runs. */
static int bench (LilvInstance* inst, SNDFILE* in, const SF_INFO* info, long block, float (*audio)[MAX_FRAMES],
                  const int* audioIn, AtomBuf* atoms, int atomIn, const int* atomOut, int nAtomOut, LV2_Atom_Forge* forge,
                  LV2_URID atomChunk)
{
    const long length = (long)info->frames - (long)info->frames % block;
    float* input = length > 0 ? malloc (sizeof (float) * (size_t)info->frames * (size_t)info->channels) : NULL;
    if (input == NULL || sf_readf_float (in, input, info->frames) != info->frames)
    {
        fprintf (stderr, "--bench needs an input of at least %ld frames\n", block);
        free (input);
        return 1;
    }
    double best = 0;
    for (int run = 0; run < 5; ++run)
    {
        long frames = 0;
        const double started = cpuSeconds();
        double elapsed = 0;
        while (elapsed < 1.0)
        {
            for (long position = 0; position < length; position += block)
            {
                for (int c = 0; c < info->channels; ++c)
                    for (long i = 0; i < block; ++i)
                        audio[audioIn[c]][i] = input[(position + i) * info->channels + c];
                if (atomIn >= 0)
                {
                    LV2_Atom_Forge_Frame sequence;
                    lv2_atom_forge_set_buffer (forge, (uint8_t*)&atoms[atomIn], sizeof (AtomBuf));
                    lv2_atom_forge_sequence_head (forge, &sequence, 0);
                    lv2_atom_forge_pop (forge, &sequence);
                }
                for (int a = 0; a < nAtomOut; ++a)
                {
                    atoms[atomOut[a]].seq.atom.type = atomChunk;
                    atoms[atomOut[a]].seq.atom.size = ATOM_CAPACITY;
                }
                lilv_instance_run (inst, (uint32_t)block);
            }
            frames += length;
            elapsed = cpuSeconds() - started;
        }
        const double nanoseconds = elapsed * 1e9 / (double)frames;
        best = run == 0 || nanoseconds < best ? nanoseconds : best;
    }
    printf ("%ld %.3f\n", block, best);
    free (input);
    return 0;
}

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf (stderr, "usage: %s URI in.wav out.wav [option]...\n", argv[0]);
        return 2;
    }
    const char* pluginUri = argv[1];
    Assignment sets[MAX_ARGS], portSets[MAX_ARGS], expects[MAX_ARGS], exactExpects[MAX_ARGS];
    const char* unconnected[MAX_ARGS];
    int numSets = 0, numPortSets = 0, numExpects = 0, numExactExpects = 0, numUnconnected = 0, portsAgree = 0,
        declaredOutputOnly = 0;
    const char *loadState = NULL, *saveState = NULL, *presetUri = NULL, *blockLengthType = "int4";
    int64_t maxBlock = BLOCK;
    long benchBlock = 0;
    long restoreAtBlock = 0;
    for (int i = 4; i < argc; ++i)
    {
        const char* arg = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : NULL;
        int ok = value != NULL;
        if (strcmp (arg, "--ports-agree") == 0)
        {
            portsAgree = 1;
            continue;
        }
        if (strcmp (arg, "--declared-output-only") == 0)
        {
            declaredOutputOnly = 1;
            continue;
        }
        if (strcmp (arg, "--set") == 0 && numSets < MAX_ARGS)
            ok = ok && parseAssignment (value, &sets[numSets++]);
        else if (strcmp (arg, "--port") == 0 && numPortSets < MAX_ARGS)
            ok = ok && parseAssignment (value, &portSets[numPortSets++]);
        else if (strcmp (arg, "--expect") == 0 && numExpects < MAX_ARGS)
            ok = ok && parseAssignment (value, &expects[numExpects++]);
        else if (strcmp (arg, "--expect-exact") == 0 && numExactExpects < MAX_ARGS)
            ok = ok && parseAssignment (value, &exactExpects[numExactExpects++]);
        else if (strcmp (arg, "--unconnected") == 0 && numUnconnected < MAX_ARGS)
            unconnected[numUnconnected++] = value;
        else if (strcmp (arg, "--load-state") == 0)
            loadState = value;
        else if (strcmp (arg, "--save-state") == 0)
            saveState = value;
        else if (strcmp (arg, "--preset") == 0)
            presetUri = value;
        else if (strcmp (arg, "--block-length-type") == 0)
            blockLengthType = value;
        else if (strcmp (arg, "--restore-at-block") == 0)
            restoreAtBlock = ok ? strtol (value, NULL, 10) : 0;
        else if (strcmp (arg, "--max-block") == 0)
            maxBlock = ok ? strtoll (value, NULL, 10) : 0;
        else if (strcmp (arg, "--bench") == 0)
        {
            benchBlock = ok ? strtol (value, NULL, 10) : 0;
            ok = benchBlock >= 1 && benchBlock <= MAX_FRAMES;
            maxBlock = benchBlock > maxBlock ? benchBlock : maxBlock;
        }
        else
            ok = 0;
        if (! ok)
        {
            fprintf (stderr, "bad argument %s\n", arg);
            return 2;
        }
        ++i;
    }

    SF_INFO inInfo;
    memset (&inInfo, 0, sizeof inInfo);
    SNDFILE* in = sf_open (argv[2], SFM_READ, &inInfo);
    if (! in)
    {
        fprintf (stderr, "cannot open %s\n", argv[2]);
        return 2;
    }

    LilvWorld* world = theWorld = lilv_world_new();
    lilv_world_load_all (world); /* honours LV2_PATH */
    LilvNode* uriNode = lilv_new_uri (world, pluginUri);
    const LilvPlugin* plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uriNode);
    if (! plugin)
    {
        fprintf (stderr, "plugin %s not found (LV2_PATH?)\n", pluginUri);
        return 2;
    }

    LV2_URID_Map map = { NULL, mapUri };
    LV2_URID_Unmap unmap = { NULL, unmapUri };
    LV2_Feature mapFeature = { LV2_URID__map, &map };
    LV2_Feature unmapFeature = { LV2_URID__unmap, &unmap };

    /* Block lengths as 32-bit atom:Int (the standard), as atom:Int of 8 bytes (one host's slip),
       as atom:Long, left out, or zero. */
    const int32_t minBlock32 = 1, maxBlock32 = (int32_t)maxBlock, seqSize = ATOM_CAPACITY, zero = 0;
    const int64_t minBlock64 = 1, maxBlock64 = maxBlock;
    const int wide = strcmp (blockLengthType, "int8") == 0 || strcmp (blockLengthType, "long") == 0;
    const LV2_URID intType = mapUri (NULL, strcmp (blockLengthType, "long") == 0 ? LV2_ATOM__Long : LV2_ATOM__Int);
    const uint32_t intSize = wide ? sizeof (int64_t) : sizeof (int32_t);
    const void* minValue = wide ? (const void*)&minBlock64 : (const void*)&minBlock32;
    const void* maxValue = strcmp (blockLengthType, "zero") == 0 ? (const void*)&zero
                           : wide                                ? (const void*)&maxBlock64
                                                                 : (const void*)&maxBlock32;
    const float rate = (float)inInfo.samplerate;
    LV2_Options_Option options[8];
    int numOptions = 0;
    options[numOptions++] =
        (LV2_Options_Option){ LV2_OPTIONS_INSTANCE,           0,    mapUri (NULL, LV2_PARAMETERS__sampleRate), sizeof (float),
                              mapUri (NULL, LV2_ATOM__Float), &rate };
    options[numOptions++] =
        (LV2_Options_Option){ LV2_OPTIONS_INSTANCE,         0,       mapUri (NULL, LV2_BUF_SIZE__sequenceSize), sizeof (int32_t),
                              mapUri (NULL, LV2_ATOM__Int), &seqSize };
    if (strcmp (blockLengthType, "none") != 0 && strcmp (blockLengthType, "no-options") != 0)
    {
        options[numOptions++] = (LV2_Options_Option){
            LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__minBlockLength), intSize, intType, minValue
        };
        options[numOptions++] = (LV2_Options_Option){
            LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__maxBlockLength), intSize, intType, maxValue
        };
        options[numOptions++] = (LV2_Options_Option){
            LV2_OPTIONS_INSTANCE, 0, mapUri (NULL, LV2_BUF_SIZE__nominalBlockLength), intSize, intType, maxValue
        };
    }
    options[numOptions] = (LV2_Options_Option){ LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, NULL };
    LV2_Feature optionsFeature = { LV2_OPTIONS__options, options };
    LV2_Feature boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, NULL };
    const LV2_Feature* allFeatures[] = { &mapFeature, &unmapFeature, &optionsFeature, &boundedFeature, NULL };
    const LV2_Feature* bareFeatures[] = { &mapFeature, &unmapFeature, NULL };
    const LV2_Feature** features = strcmp (blockLengthType, "no-options") == 0 ? bareFeatures : allFeatures;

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
    LilvNode* optionalProperty = lilv_new_uri (world, LV2_CORE__connectionOptional);

    const uint32_t numPorts = lilv_plugin_get_num_ports (plugin);
    static float audio[MAX_PORTS][MAX_FRAMES];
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
            int leave = 0;
            for (int u = 0; u < numUnconnected; ++u)
                leave = leave || strcmp (unconnected[u], lilv_node_as_string (lilv_port_get_symbol (plugin, port))) == 0;
            if (leave && ! lilv_port_has_property (plugin, port, optionalProperty))
            {
                fprintf (stderr, "port %s is not lv2:connectionOptional\n",
                         lilv_node_as_string (lilv_port_get_symbol (plugin, port)));
                return 1;
            }
            lilv_instance_connect_port (inst, p, leave ? NULL : &control[p]);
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
    if (nIn < inInfo.channels || nOut != inInfo.channels)
    {
        fprintf (stderr, "file has %d channels, plugin %d in / %d out\n", inInfo.channels, nIn, nOut);
        return 1;
    }

    PortValues portValues = { plugin, control, mapUri (NULL, LV2_ATOM__Float) };
    int failed = 0;

    lilv_instance_activate (inst);

    for (int s = 0; s < numPortSets; ++s)
    {
        float* port = controlBySymbol (&portValues, world, portSets[s].name);
        if (! port)
        {
            fprintf (stderr, "no port %s\n", portSets[s].name);
            return 1;
        }
        *port = portSets[s].value;
    }

    /* A saved session or a preset: the plug-in's state, then the port values it holds. */
    LilvState* restored = NULL;
    LilvNode* presetNode = NULL;
    if (loadState)
    {
        char* text = readWholeFile (loadState);
        restored = text ? lilv_state_new_from_string (world, &map, text) : NULL;
        free (text);
    }
    else if (presetUri)
    {
        presetNode = lilv_new_uri (world, presetUri);
        lilv_world_load_resource (world, presetNode);
        restored = lilv_state_new_from_world (world, &map, presetNode);
    }
    if ((loadState || presetUri) && ! restored)
    {
        fprintf (stderr, "cannot read the state or preset %s\n", loadState ? loadState : presetUri);
        return 1;
    }

    LV2_Atom_Forge forge;
    lv2_atom_forge_init (&forge, &map);
    if (benchBlock > 0)
        return bench (inst, in, &inInfo, benchBlock, audio, audioIn, atoms, atomIn, atomOut, nAtomOut, &forge,
                      mapUri (NULL, LV2_ATOM__Chunk));

    SF_INFO outInfo = inInfo;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (argv[3], SFM_WRITE, &outInfo);
    if (! out)
    {
        fprintf (stderr, "cannot write %s\n", argv[3]);
        return 2;
    }

    const LV2_URID patchSet = mapUri (NULL, LV2_PATCH__Set), patchProperty = mapUri (NULL, LV2_PATCH__property),
                   patchValue = mapUri (NULL, LV2_PATCH__value), atomChunk = mapUri (NULL, LV2_ATOM__Chunk),
                   atomObject = mapUri (NULL, LV2_ATOM__Object), atomBlank = mapUri (NULL, LV2_ATOM__Blank),
                   stateChanged = mapUri (NULL, LV2_STATE__StateChanged);

    float inter[BLOCK * MAX_PORTS], outInter[BLOCK * MAX_PORTS];
    double peakIn = 0, peakOut = 0;
    long frames = 0;
    int firstBlock = 1;
    sf_count_t got;
    for (long block = 0; (got = sf_readf_float (in, inter, BLOCK)) > 0; ++block)
    {
        if (restored && block == restoreAtBlock)
            lilv_state_restore (restored, inst, setPortValue, &portValues, 0, features);

        for (int c = 0; c < inInfo.channels; ++c)
            for (sf_count_t i = 0; i < got; ++i)
                audio[audioIn[c]][i] = inter[i * inInfo.channels + c];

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
                lv2_atom_forge_urid (&forge, mapUri (NULL, sets[s].name));
                lv2_atom_forge_key (&forge, patchValue);
                lv2_atom_forge_float (&forge, sets[s].value);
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

        for (int a = 0; declaredOutputOnly && a < nAtomOut; ++a)
            LV2_ATOM_SEQUENCE_FOREACH (&atoms[atomOut[a]].seq, event)
            {
                const LV2_Atom_Object* object = (const LV2_Atom_Object*)&event->body;
                const int isObject = event->body.type == atomObject || event->body.type == atomBlank;
                if (! isObject || object->body.otype != stateChanged)
                {
                    const char* what = unmapUri (NULL, isObject ? object->body.otype : event->body.type);
                    fprintf (stderr, "block %ld: the plug-in sent %s, which its output port does not declare\n", block,
                             what ? what : "an unknown type");
                    failed = 1;
                }
            }

        for (int c = 0; c < nOut; ++c)
            for (sf_count_t i = 0; i < got; ++i)
            {
                const float x = inter[i * inInfo.channels + c], y = audio[audioOut[c]][i];
                outInter[i * nOut + c] = y;
                peakIn = fmax (peakIn, fabs (x));
                peakOut = fmax (peakOut, fabs (y));
            }
        if (sf_writef_float (out, outInter, got) != got)
        {
            fprintf (stderr, "cannot write %s\n", argv[3]);
            return 1;
        }
        frames += (long)got;
    }

    for (int e = 0; e < numExpects; ++e)
    {
        const float* port = controlBySymbol (&portValues, world, expects[e].name);
        if (! port || fabsf (*port - expects[e].value) > 1.0e-4f)
        {
            fprintf (stderr, "port %s holds %g, expected %g\n", expects[e].name, port ? *port : NAN, expects[e].value);
            failed = 1;
        }
    }
    for (int e = 0; e < numExactExpects; ++e)
    {
        const float* port = controlBySymbol (&portValues, world, exactExpects[e].name);
        if (! port || *port != exactExpects[e].value)
        {
            fprintf (stderr, "port %s holds %.9g, expected exactly %.9g\n", exactExpects[e].name, port ? *port : NAN,
                     exactExpects[e].value);
            failed = 1;
        }
    }
    for (uint32_t p = 0; portsAgree && p < numPorts && p < MAX_PORTS; ++p)
    {
        const LilvPort* port = lilv_plugin_get_port_by_index (plugin, p);
        if (! lilv_port_is_a (plugin, port, controlClass) || lilv_port_is_a (plugin, port, inputClass))
            continue;
        const char* symbol = lilv_node_as_string (lilv_port_get_symbol (plugin, port));
        const size_t length = strlen (symbol);
        if (length < 5 || strcmp (symbol + length - 4, "_out") != 0)
            continue;
        char inputSymbol[256];
        snprintf (inputSymbol, sizeof inputSymbol, "%.*s", (int)(length - 4), symbol);
        const float* input = controlBySymbol (&portValues, world, inputSymbol);
        printf ("%s=%g %s=%g\n", inputSymbol, input ? *input : NAN, symbol, control[p]);
        if (! input || fabsf (*input - control[p]) > 1.0e-4f)
        {
            fprintf (stderr, "the host shows %s=%g, the plug-in runs with %g\n", inputSymbol, input ? *input : NAN, control[p]);
            failed = 1;
        }
    }

    if (saveState)
    {
        LilvState* state = lilv_state_new_from_instance (plugin, inst, &map, NULL, NULL, NULL, NULL, getPortValue, &portValues,
                                                         LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        char* text = state ? lilv_state_to_string (world, &map, &unmap, state, "urn:zel:test:state", NULL) : NULL;
        FILE* f = text ? fopen (saveState, "wb") : NULL;
        if (! f || fputs (text, f) < 0 || fclose (f) != 0)
        {
            fprintf (stderr, "cannot save the state to %s\n", saveState);
            failed = 1;
        }
        lilv_free (text);
        lilv_state_free (state);
    }

    lilv_instance_deactivate (inst);
    lilv_instance_free (inst);
    sf_close (out);
    sf_close (in);
    printf ("frames=%ld peak_in=%.6f peak_out=%.6f\n", frames, peakIn, peakOut);

    /* Everything is released, so a sanitized run reports only leaks of the plug-in itself. */
    lilv_state_free (restored);
    lilv_node_free (presetNode);
    lilv_node_free (optionalProperty);
    lilv_node_free (inputClass);
    lilv_node_free (atomClass);
    lilv_node_free (controlClass);
    lilv_node_free (audioClass);
    lilv_node_free (uriNode);
    lilv_world_free (world);
    for (int s = 0; s < numSets; ++s)
        free (sets[s].name);
    for (int s = 0; s < numPortSets; ++s)
        free (portSets[s].name);
    for (int s = 0; s < numExpects; ++s)
        free (expects[s].name);
    for (int s = 0; s < numExactExpects; ++s)
        free (exactExpects[s].name);
    for (int u = 0; u < numUris; ++u)
        free (uris[u]);
    return frames > 0 && ! failed ? 0 : 1;
}
