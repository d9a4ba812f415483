/* Minimal offline CLAP host (libsndfile for the audio files): an independent host that loads the
 * built .clap the way CLAP hosts do, through its entry point and plug-in factory.
 *
 * usage: claphost PLUGIN.clap CLAP_ID CASE [argument]...
 *   render IN.wav OUT.wav ATTACK SUSTAIN
 *       attack and sustain sent as parameter events at the start of the first block
 *   flush IN.wav OUT.wav ATTACK SUSTAIN
 *       attack and sustain set through the parameter flush before the plug-in is activated (no
 *       audio running), read back, then rendered with no events
 *   restore IN.wav OUT.wav ATTACK SUSTAIN
 *       a first instance is given the values and saves its state; a fresh instance restores it,
 *       must read back the values, and renders
 *   events-inside-blocks IN.wav
 *       attack and sustain changed by events in the middle of a block: the render must equal one in which
 *       the host splits the block at that sample and sends the event at the start of the second
 *       part, and must equal the render without the event up to that sample and differ after it;
 *       with no allocation, system call or wait for a lock inside process() once running
 *       (unsanitized builds count them)
 *   damaged-states WORK_DIR PROCESSOR_REFERENCE
 *       damaged state blocks restored into an instance set to attack 60, sustain -40: each must
 *       leave the values the processor in-process holds after the same block (the plug-in's own
 *       restore rule decides, as the CLAP client hands it the block unchanged), and the plug-in
 *       playing finite audio
 * Audio is processed in 512-frame blocks at 48 kHz, stereo; OUT.wav is written as 32-bit float.
 * Exit status 0 when every check holds; each failed check is named on standard error.
 */
#define _GNU_SOURCE
#include <clap/clap.h>
#include <sndfile.h>

#include <dlfcn.h>
#include <errno.h>
#include <math.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum
{
    blockSize = 512,
    maxChannels = 2
};
static const double sampleRate = 48000.0;
static int failures = 0;

#define CHECK(condition, ...)                                                                                                    \
    do                                                                                                                           \
    {                                                                                                                            \
        if (! (condition))                                                                                                       \
        {                                                                                                                        \
            fprintf (stderr, "FAIL: " __VA_ARGS__);                                                                              \
            fputc ('\n', stderr);                                                                                                \
            ++failures;                                                                                                          \
        }                                                                                                                        \
    } while (0)

/* ---- Allocations, system calls and lock waits inside process(), counted by wrapping the C
   library's allocator, its common system call wrappers and pthread_mutex_lock (exported to the
   plug-in with tests/realtime/AudioThreadProbe.symbols). ---------------------------------------- */
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define COUNTS_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define COUNTS_ALLOCATIONS 0
#endif
#endif
#ifndef COUNTS_ALLOCATIONS
#define COUNTS_ALLOCATIONS 1
#endif

static __thread int insideProcess = 0;
static long allocationsInsideProcess = 0, systemCallsInsideProcess = 0, lockWaitsInsideProcess = 0;

#if COUNTS_ALLOCATIONS
extern void* __libc_malloc (size_t);
extern void* __libc_calloc (size_t, size_t);
extern void* __libc_realloc (void*, size_t);
extern void* __libc_memalign (size_t, size_t);

void* malloc (size_t size)
{
    allocationsInsideProcess += insideProcess;
    return __libc_malloc (size);
}
void* calloc (size_t count, size_t size)
{
    allocationsInsideProcess += insideProcess;
    return __libc_calloc (count, size);
}
void* realloc (void* block, size_t size)
{
    allocationsInsideProcess += insideProcess;
    return __libc_realloc (block, size);
}
void* memalign (size_t alignment, size_t size)
{
    allocationsInsideProcess += insideProcess;
    return __libc_memalign (alignment, size);
}
int posix_memalign (void** result, size_t alignment, size_t size)
{
    allocationsInsideProcess += insideProcess;
    *result = __libc_memalign (alignment, size);
    return *result != NULL ? 0 : 12; /* ENOMEM */
}
void* aligned_alloc (size_t alignment, size_t size)
{
    allocationsInsideProcess += insideProcess;
    return __libc_memalign (alignment, size);
}

/* The C library's own function of that name, looked up once. */
#define NEXT(result, name, parameters)                                                                                           \
    static result (*real) parameters = NULL;                                                                                     \
    if (real == NULL)                                                                                                            \
        real = (result (*) parameters)dlsym (RTLD_NEXT, #name);

ssize_t write (int fd, const void* data, size_t size)
{
    NEXT (ssize_t, write, (int, const void*, size_t))
    systemCallsInsideProcess += insideProcess;
    return real (fd, data, size);
}
ssize_t read (int fd, void* data, size_t size)
{
    NEXT (ssize_t, read, (int, void*, size_t))
    systemCallsInsideProcess += insideProcess;
    return real (fd, data, size);
}
int poll (struct pollfd* fds, nfds_t count, int timeout)
{
    NEXT (int, poll, (struct pollfd*, nfds_t, int))
    systemCallsInsideProcess += insideProcess;
    return real (fds, count, timeout);
}
int nanosleep (const struct timespec* duration, struct timespec* left)
{
    NEXT (int, nanosleep, (const struct timespec*, struct timespec*))
    systemCallsInsideProcess += insideProcess;
    return real (duration, left);
}
int sched_yield (void)
{
    NEXT (int, sched_yield, (void))
    systemCallsInsideProcess += insideProcess;
    return real();
}
/* A lock found held by another thread is a wait, however short. */
int pthread_mutex_lock (pthread_mutex_t* mutex)
{
    NEXT (int, pthread_mutex_lock, (pthread_mutex_t*))
    if (insideProcess)
    {
        const int result = pthread_mutex_trylock (mutex);
        if (result != EBUSY)
            return result;
        ++lockWaitsInsideProcess;
    }
    return real (mutex);
}
#endif

/* ---- The host side the plug-in sees. ------------------------------------------------------ */
static const void* hostGetExtension (const clap_host_t* host, const char* id)
{
    (void)host;
    (void)id;
    return NULL;
}
static void hostRequest (const clap_host_t* host) { (void)host; }

static const clap_host_t host = { CLAP_VERSION_INIT, NULL,        "claphost",  "ZEL tests", "", "1.0",
                                  hostGetExtension,  hostRequest, hostRequest, hostRequest };

/* Input events: a list of parameter changes, in time order. */
enum
{
    maxEvents = 8
};
typedef struct
{
    clap_event_param_value_t events[maxEvents];
    uint32_t count;
} EventList;

static uint32_t eventsSize (const clap_input_events_t* list) { return ((const EventList*)list->ctx)->count; }
static const clap_event_header_t* eventsGet (const clap_input_events_t* list, uint32_t index)
{
    return &((const EventList*)list->ctx)->events[index].header;
}
static bool outputTryPush (const clap_output_events_t* list, const clap_event_header_t* event)
{
    (void)list;
    (void)event;
    return true;
}
static const clap_output_events_t ignoredOutput = { NULL, outputTryPush };

static void addParameterEvent (EventList* list, uint32_t time, clap_id id, double value)
{
    clap_event_param_value_t* event = &list->events[list->count++];
    memset (event, 0, sizeof *event);
    event->header.size = sizeof *event;
    event->header.time = time;
    event->header.space_id = CLAP_CORE_EVENT_SPACE_ID;
    event->header.type = CLAP_EVENT_PARAM_VALUE;
    event->param_id = id;
    event->note_id = -1;
    event->port_index = -1;
    event->channel = -1;
    event->key = -1;
    event->value = value;
}

/* ---- The plug-in. ------------------------------------------------------------------------ */
static const clap_plugin_entry_t* entry;
static const clap_plugin_factory_t* factory;
static const char* pluginId;

typedef struct
{
    const clap_plugin_t* plugin;
    const clap_plugin_params_t* params;
    const clap_plugin_state_t* state;
    clap_id attack, sustain;
} Instance;

static clap_id parameterNamed (const Instance* instance, const char* name)
{
    for (uint32_t i = 0; i < instance->params->count (instance->plugin); ++i)
    {
        clap_param_info_t info;
        if (instance->params->get_info (instance->plugin, i, &info) && strcmp (info.name, name) == 0)
            return info.id;
    }
    fprintf (stderr, "FAIL: no parameter named %s\n", name);
    exit (1);
}

static Instance create (void)
{
    Instance instance = { 0 };
    instance.plugin = factory->create_plugin (factory, &host, pluginId);
    if (instance.plugin == NULL || ! instance.plugin->init (instance.plugin))
    {
        fprintf (stderr, "FAIL: the factory did not create and initialise %s\n", pluginId);
        exit (1);
    }
    instance.params = instance.plugin->get_extension (instance.plugin, CLAP_EXT_PARAMS);
    instance.state = instance.plugin->get_extension (instance.plugin, CLAP_EXT_STATE);
    if (instance.params == NULL || instance.state == NULL)
    {
        fprintf (stderr, "FAIL: no params or state extension\n");
        exit (1);
    }
    instance.attack = parameterNamed (&instance, "Attack");
    instance.sustain = parameterNamed (&instance, "Sustain");
    return instance;
}

static double valueOf (const Instance* instance, clap_id id)
{
    double value = NAN;
    instance->params->get_value (instance->plugin, id, &value);
    return value;
}

static void flushValues (const Instance* instance, double attack, double sustain)
{
    EventList list = { .count = 0 };
    addParameterEvent (&list, 0, instance->attack, attack);
    addParameterEvent (&list, 0, instance->sustain, sustain);
    const clap_input_events_t in = { &list, eventsSize, eventsGet };
    instance->params->flush (instance->plugin, &in, &ignoredOutput);
}

static void start (const Instance* instance)
{
    if (! instance->plugin->activate (instance->plugin, sampleRate, 1, blockSize) ||
        ! instance->plugin->start_processing (instance->plugin))
    {
        fprintf (stderr, "FAIL: the plug-in would not activate or start processing\n");
        exit (1);
    }
}

static void destroy (const Instance* instance)
{
    instance->plugin->stop_processing (instance->plugin);
    instance->plugin->deactivate (instance->plugin);
    instance->plugin->destroy (instance->plugin);
}

/* Processes frames [first, first + count) of `audio` (channels planar) in place. */
static void processRange (const Instance* instance, float** audio, int channels, long first, uint32_t count,
                          const EventList* events)
{
    float* in[maxChannels];
    float* out[maxChannels];
    float scratch[maxChannels][blockSize];
    for (int ch = 0; ch < channels; ++ch)
    {
        memcpy (scratch[ch], audio[ch] + first, count * sizeof (float));
        in[ch] = scratch[ch];
        out[ch] = audio[ch] + first;
    }
    clap_audio_buffer_t input = { in, NULL, (uint32_t)channels, 0, 0 };
    clap_audio_buffer_t output = { out, NULL, (uint32_t)channels, 0, 0 };
    EventList none = { .count = 0 };
    const clap_input_events_t inEvents = { (void*)(events != NULL ? events : &none), eventsSize, eventsGet };
    clap_process_t process = { (int64_t)first, count, NULL, &input, &output, 1, 1, &inEvents, &ignoredOutput };
    insideProcess = 1;
    const clap_process_status status = instance->plugin->process (instance->plugin, &process);
    insideProcess = 0;
    CHECK (status != CLAP_PROCESS_ERROR, "process() reported an error at frame %ld", first);
}

/* ---- Audio files. ------------------------------------------------------------------------ */
typedef struct
{
    float* channel[maxChannels];
    int channels;
    long frames;
} Audio;

static Audio readAudio (const char* path)
{
    SF_INFO info = { 0 };
    SNDFILE* file = sf_open (path, SFM_READ, &info);
    if (file == NULL || info.channels < 1 || info.channels > maxChannels)
    {
        fprintf (stderr, "FAIL: cannot read %s as mono or stereo\n", path);
        exit (1);
    }
    Audio audio = { { NULL }, info.channels, (long)info.frames };
    float* interleaved = malloc ((size_t)info.frames * (size_t)info.channels * sizeof (float));
    sf_readf_float (file, interleaved, info.frames);
    sf_close (file);
    for (int ch = 0; ch < audio.channels; ++ch)
    {
        audio.channel[ch] = malloc ((size_t)audio.frames * sizeof (float));
        for (long n = 0; n < audio.frames; ++n)
            audio.channel[ch][n] = interleaved[n * audio.channels + ch];
    }
    free (interleaved);
    return audio;
}

static Audio copyAudio (const Audio* source)
{
    Audio copy = *source;
    for (int ch = 0; ch < source->channels; ++ch)
    {
        copy.channel[ch] = malloc ((size_t)source->frames * sizeof (float));
        memcpy (copy.channel[ch], source->channel[ch], (size_t)source->frames * sizeof (float));
    }
    return copy;
}

static void freeAudio (Audio* audio)
{
    for (int ch = 0; ch < audio->channels; ++ch)
        free (audio->channel[ch]);
}

static void writeAudio (const char* path, const Audio* audio)
{
    SF_INFO info = { 0 };
    info.samplerate = (int)sampleRate;
    info.channels = audio->channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open (path, SFM_WRITE, &info);
    float* interleaved = malloc ((size_t)audio->frames * (size_t)audio->channels * sizeof (float));
    for (long n = 0; n < audio->frames; ++n)
        for (int ch = 0; ch < audio->channels; ++ch)
            interleaved[n * audio->channels + ch] = audio->channel[ch][n];
    const sf_count_t written = file != NULL ? sf_writef_float (file, interleaved, audio->frames) : 0;
    if (file == NULL || written != audio->frames || sf_close (file) != 0)
    {
        fprintf (stderr, "FAIL: cannot write %s\n", path);
        exit (1);
    }
    free (interleaved);
}

/* Renders the whole of `audio` in place in 512-frame blocks, with `firstEvents` in the first. */
static void render (const Instance* instance, Audio* audio, const EventList* firstEvents)
{
    for (long first = 0; first < audio->frames; first += blockSize)
    {
        const long left = audio->frames - first;
        processRange (instance, audio->channel, audio->channels, first, (uint32_t)(left < blockSize ? left : blockSize),
                      first == 0 ? firstEvents : NULL);
    }
}

static int sameAudio (const Audio* a, const Audio* b, long from, long to)
{
    for (int ch = 0; ch < a->channels; ++ch)
        if (memcmp (a->channel[ch] + from, b->channel[ch] + from, (size_t)(to - from) * sizeof (float)) != 0)
            return 0;
    return 1;
}

/* ---- The cases. -------------------------------------------------------------------------- */
static void checkValues (const Instance* instance, double attack, double sustain, const char* when)
{
    CHECK (fabs (valueOf (instance, instance->attack) - attack) < 1e-4 &&
               fabs (valueOf (instance, instance->sustain) - sustain) < 1e-4,
           "%s: attack %g and sustain %g read back as %g and %g", when, attack, sustain, valueOf (instance, instance->attack),
           valueOf (instance, instance->sustain));
}

/* A growing memory block for the state stream. */
typedef struct
{
    unsigned char* data;
    size_t size, read;
} Stream;

static int64_t streamWrite (const clap_ostream_t* stream, const void* buffer, uint64_t size)
{
    Stream* s = stream->ctx;
    s->data = realloc (s->data, s->size + size);
    memcpy (s->data + s->size, buffer, size);
    s->size += size;
    return (int64_t)size;
}
static int64_t streamRead (const clap_istream_t* stream, void* buffer, uint64_t size)
{
    Stream* s = stream->ctx;
    const size_t left = s->size - s->read;
    const size_t count = size < left ? (size_t)size : left;
    memcpy (buffer, s->data + s->read, count);
    s->read += count;
    return (int64_t)count;
}

static int runRender (const char* mode, const char* inPath, const char* outPath, double attack, double sustain)
{
    Audio audio = readAudio (inPath);
    Instance instance = create();
    EventList events = { .count = 0 };
    if (strcmp (mode, "render") == 0)
    {
        addParameterEvent (&events, 0, instance.attack, attack);
        addParameterEvent (&events, 0, instance.sustain, sustain);
    }
    else if (strcmp (mode, "flush") == 0)
    {
        flushValues (&instance, attack, sustain);
        checkValues (&instance, attack, sustain, "after the flush, before activation");
    }
    else /* restore */
    {
        Instance first = create();
        flushValues (&first, attack, sustain);
        Stream saved = { NULL, 0, 0 };
        const clap_ostream_t out = { &saved, streamWrite };
        CHECK (first.state->save (first.plugin, &out) && saved.size > 0, "the first instance saved no state");
        first.plugin->destroy (first.plugin);
        const clap_istream_t in = { &saved, streamRead };
        CHECK (instance.state->load (instance.plugin, &in), "the fresh instance refused the saved state");
        checkValues (&instance, attack, sustain, "after the state was restored into a fresh instance");
        free (saved.data);
    }
    start (&instance);
    render (&instance, &audio, &events);
    checkValues (&instance, attack, sustain, "after the render");
    destroy (&instance);
    writeAudio (outPath, &audio);
    freeAudio (&audio);
    return failures == 0 ? 0 : 1;
}

static int runEventsInsideBlocks (const char* inPath)
{
    Audio input = readAudio (inPath);
    /* The events: attack to 100 and sustain to -100 at frame 20 * 512 + 200; sustain acts on every
       sample outside an onset, so the change shows from the sample it lands on. */
    const long block = 20, offset = 200;
    const long at = block * blockSize + offset;
    Audio withEvent = copyAudio (&input), split = copyAudio (&input), without = copyAudio (&input);

    /* The plug-in splits the block at the event. Allocations are counted from the second block on:
       the first may set things up. */
    Instance instance = create();
    start (&instance);
    for (long first = 0; first < input.frames; first += blockSize)
    {
        EventList events = { .count = 0 };
        if (first == block * blockSize)
        {
            addParameterEvent (&events, (uint32_t)offset, instance.attack, 100.0);
            addParameterEvent (&events, (uint32_t)offset, instance.sustain, -100.0);
        }
        if (first == blockSize)
            allocationsInsideProcess = systemCallsInsideProcess = lockWaitsInsideProcess = 0;
        const long left = input.frames - first;
        processRange (&instance, withEvent.channel, input.channels, first, (uint32_t)(left < blockSize ? left : blockSize),
                      &events);
    }
    destroy (&instance);
    if (COUNTS_ALLOCATIONS)
    {
        CHECK (allocationsInsideProcess == 0, "%ld allocations inside process() while running", allocationsInsideProcess);
        CHECK (systemCallsInsideProcess == 0, "%ld system calls inside process() while running", systemCallsInsideProcess);
        CHECK (lockWaitsInsideProcess == 0, "%ld waits for a lock inside process() while running", lockWaitsInsideProcess);
    }

    /* The host splits the block at the same frame. */
    instance = create();
    start (&instance);
    for (long first = 0; first < input.frames; first += blockSize)
    {
        const long left = input.frames - first;
        const uint32_t count = (uint32_t)(left < blockSize ? left : blockSize);
        if (first == block * blockSize)
        {
            EventList events = { .count = 0 };
            addParameterEvent (&events, 0, instance.attack, 100.0);
            addParameterEvent (&events, 0, instance.sustain, -100.0);
            processRange (&instance, split.channel, input.channels, first, (uint32_t)offset, NULL);
            processRange (&instance, split.channel, input.channels, first + offset, count - (uint32_t)offset, &events);
        }
        else
        {
            processRange (&instance, split.channel, input.channels, first, count, NULL);
        }
    }
    destroy (&instance);

    instance = create();
    start (&instance);
    render (&instance, &without, NULL);
    destroy (&instance);

    CHECK (sameAudio (&withEvent, &split, 0, input.frames),
           "events at frame %ld of a block differ from the block split there by the host", offset);
    CHECK (sameAudio (&withEvent, &without, 0, at), "the events at frame %ld changed audio before it", at);
    CHECK (! sameAudio (&withEvent, &without, at, at + 1), "the events at frame %ld did not change that frame", at);
    printf ("events at frame %ld of a block applied there; %s\n", offset,
            COUNTS_ALLOCATIONS ? "allocations, system calls and lock waits inside process() counted"
                               : "allocations, system calls and lock waits not counted (sanitized build)");
    freeAudio (&input);
    freeAudio (&withEvent);
    freeAudio (&split);
    freeAudio (&without);
    return failures == 0 ? 0 : 1;
}

/* Damaged state blocks, each restored into an instance set to attack 60 and sustain -40. The
   plug-in gets a CLAP state block unchanged, so its own restore rule decides: the values must be
   those the processor in-process holds after the same block (processor-reference restore), which
   keeps its values for a block it refuses. It must play finite audio afterwards. */
static int runDamagedStates (const char* workDir, const char* reference)
{
    /* A state saved now, to cut and spoil. */
    Instance source = create();
    flushValues (&source, 10.0, 20.0);
    Stream good = { NULL, 0, 0 };
    const clap_ostream_t out = { &good, streamWrite };
    source.state->save (source.plugin, &out);
    source.plugin->destroy (source.plugin);

    unsigned char junk[300];
    for (size_t i = 0; i < sizeof junk; ++i)
        junk[i] = (unsigned char)(i * 73 + 11);
    const size_t bigSize = 3 * 1024 * 1024;
    unsigned char* big = malloc (bigSize);
    for (size_t i = 0; i < bigSize; ++i)
        big[i] = (unsigned char)(i * 131 + 7);
    unsigned char* flipped = malloc (good.size);
    memcpy (flipped, good.data, good.size);
    for (size_t i = 8; i < good.size; i += 7)
        flipped[i] ^= 0x5a;

    const struct
    {
        const char* name;
        const unsigned char* data;
        size_t size;
    } cases[] = {
        { "empty", good.data, 0 },
        { "cut to 8 bytes", good.data, 8 },
        { "cut in half", good.data, good.size / 2 },
        { "one byte short", good.data, good.size - 1 },
        { "bytes changed throughout", flipped, good.size },
        { "300 bytes of junk", junk, sizeof junk },
        { "3 MB of junk", big, bigSize },
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        char path[4096], command[8192];
        snprintf (path, sizeof path, "%s/damaged-%zu.state", workDir, i);
        FILE* file = fopen (path, "wb");
        if (file == NULL || fwrite (cases[i].data, 1, cases[i].size, file) != cases[i].size || fclose (file) != 0)
        {
            fprintf (stderr, "FAIL: cannot write %s\n", path);
            return 1;
        }
        snprintf (command, sizeof command, "'%s' restore '%s' 60 -40", reference, path);
        FILE* answer = popen (command, "r");
        double attack = NAN, sustain = NAN;
        if (answer == NULL || fscanf (answer, "%lf %lf", &attack, &sustain) != 2 || pclose (answer) != 0)
        {
            fprintf (stderr, "FAIL: %s: the in-process restore gave no answer\n", cases[i].name);
            return 1;
        }

        Instance instance = create();
        flushValues (&instance, 60.0, -40.0);
        Stream damaged = { (unsigned char*)cases[i].data, cases[i].size, 0 };
        const clap_istream_t in = { &damaged, streamRead };
        instance.state->load (instance.plugin, &in);
        checkValues (&instance, attack, sustain, cases[i].name);

        start (&instance);
        float left[blockSize], right[blockSize];
        float* audio[maxChannels] = { left, right };
        int finite = 1;
        for (int b = 0; b < 8; ++b)
        {
            for (int n = 0; n < blockSize; ++n)
                left[n] = right[n] = (float)sin (n * 0.05) * ((n + b) % 97 < 5 ? 0.9f : 0.1f);
            processRange (&instance, audio, 2, 0, blockSize, NULL);
            for (int n = 0; n < blockSize; ++n)
                finite = finite && isfinite (left[n]) && isfinite (right[n]);
        }
        CHECK (finite, "%s: the plug-in played non-finite audio afterwards", cases[i].name);
        destroy (&instance);
        printf ("%-26s attack %g, sustain %g, as in-process%s\n", cases[i].name, attack, sustain,
                attack == 60.0 && sustain == -40.0 ? " (refused: values kept)" : "");
    }
    free (good.data);
    free (big);
    free (flipped);
    return failures == 0 ? 0 : 1;
}

int main (int argc, char** argv)
{
    if (argc < 4)
    {
        fprintf (stderr, "usage: claphost PLUGIN.clap CLAP_ID CASE [argument]...\n");
        return 2;
    }
    void* library = dlopen (argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL)
    {
        fprintf (stderr, "FAIL: %s\n", dlerror());
        return 1;
    }
    entry = dlsym (library, "clap_entry");
    if (entry == NULL || ! clap_version_is_compatible (entry->clap_version) || ! entry->init (argv[1]))
    {
        fprintf (stderr, "FAIL: %s has no usable clap_entry\n", argv[1]);
        return 1;
    }
    factory = entry->get_factory (CLAP_PLUGIN_FACTORY_ID);
    pluginId = argv[2];
    if (factory == NULL || factory->get_plugin_count (factory) != 1 ||
        strcmp (factory->get_plugin_descriptor (factory, 0)->id, pluginId) != 0)
    {
        fprintf (stderr, "FAIL: the factory does not offer exactly %s\n", pluginId);
        return 1;
    }

    const char* mode = argv[3];
    int status = 2;
    if ((strcmp (mode, "render") == 0 || strcmp (mode, "flush") == 0 || strcmp (mode, "restore") == 0) && argc == 8)
        status = runRender (mode, argv[4], argv[5], atof (argv[6]), atof (argv[7]));
    else if (strcmp (mode, "events-inside-blocks") == 0 && argc == 5)
        status = runEventsInsideBlocks (argv[4]);
    else if (strcmp (mode, "damaged-states") == 0 && argc == 6)
        status = runDamagedStates (argv[4], argv[5]);
    else
        fprintf (stderr, "unknown case or wrong arguments: %s\n", mode);

    entry->deinit();
    dlclose (library);
    return status;
}
