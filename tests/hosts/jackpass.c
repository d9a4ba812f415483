/* Plays a stereo WAV file through another JACK client and records what comes back.
 *
 * usage: jackpass CLIENT in.wav out.wav
 *   Connects its two outputs to CLIENT:in_1/in_2 and CLIENT:out_1/out_2 to its two inputs, plays
 *   in.wav after a second of silence and writes what came back to out.wav (32-bit float, as long
 *   as in.wav), moved back by the delay: how much later the first sound came back than it was sent.
 * The delay is fixed by the JACK graph: this client both feeds CLIENT and reads it, so what it
 * reads in one period is what CLIENT made of the previous one. It is printed and must be whole
 * periods. Exit status 0: done; 3: an xrun came while the file played (run it again);
 * 1: any other failure.
 */
#include <jack/jack.h>
#include <sndfile.h>

#include <math.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define CHANNELS 2

static jack_port_t* outPorts[CHANNELS];
static jack_port_t* inPorts[CHANNELS];
static float* playback;  /* interleaved, lead-in silence then the file */
static float* recording; /* interleaved, as long as playback plus the tail */
static long playFrames, recordFrames;
static atomic_long position;
static atomic_int xruns, running;

static int process (jack_nframes_t frames, void* arg)
{
    (void)arg;
    const long start = atomic_load (&position);
    float* out[CHANNELS];
    const float* in[CHANNELS];
    for (int c = 0; c < CHANNELS; ++c)
    {
        out[c] = jack_port_get_buffer (outPorts[c], frames);
        in[c] = jack_port_get_buffer (inPorts[c], frames);
    }
    for (jack_nframes_t n = 0; n < frames; ++n)
    {
        const long frame = start + (long)n;
        for (int c = 0; c < CHANNELS; ++c)
        {
            out[c][n] = atomic_load (&running) && frame < playFrames ? playback[frame * CHANNELS + c] : 0.0f;
            if (atomic_load (&running) && frame < recordFrames)
                recording[frame * CHANNELS + c] = in[c][n];
        }
    }
    if (atomic_load (&running))
        atomic_store (&position, start + (long)frames);
    return 0;
}

static int onXrun (void* arg)
{
    (void)arg;
    if (atomic_load (&running))
        atomic_fetch_add (&xruns, 1);
    return 0;
}

static long firstSound (const float* frames, long count)
{
    for (long i = 0; i < count * CHANNELS; ++i)
        if (frames[i] != 0.0f)
            return i / CHANNELS;
    return -1;
}

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        fprintf (stderr, "usage: %s CLIENT in.wav out.wav\n", argv[0]);
        return 1;
    }
    const char* target = argv[1];

    SF_INFO info;
    memset (&info, 0, sizeof info);
    SNDFILE* in = sf_open (argv[2], SFM_READ, &info);
    if (! in || info.channels != CHANNELS)
    {
        fprintf (stderr, "cannot read %s as a stereo file\n", argv[2]);
        return 1;
    }

    jack_status_t status;
    jack_client_t* client = jack_client_open ("jackpass", JackNoStartServer, &status);
    if (! client)
    {
        fprintf (stderr, "no JACK server (status 0x%x)\n", (unsigned)status);
        return 1;
    }
    const jack_nframes_t rate = jack_get_sample_rate (client), period = jack_get_buffer_size (client);
    if ((int)rate != info.samplerate)
    {
        fprintf (stderr, "the server runs at %u Hz, the file at %d Hz\n", rate, info.samplerate);
        return 1;
    }

    const long leadIn = rate, tail = 8L * period;
    playFrames = leadIn + (long)info.frames;
    recordFrames = playFrames + tail;
    playback = calloc ((size_t)playFrames * CHANNELS, sizeof (float));
    recording = calloc ((size_t)recordFrames * CHANNELS, sizeof (float));
    if (! playback || ! recording || sf_readf_float (in, playback + leadIn * CHANNELS, info.frames) != info.frames)
    {
        fprintf (stderr, "cannot read %s\n", argv[2]);
        return 1;
    }
    sf_close (in);

    for (int c = 0; c < CHANNELS; ++c)
    {
        char name[32];
        snprintf (name, sizeof name, "out_%d", c + 1);
        outPorts[c] = jack_port_register (client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
        snprintf (name, sizeof name, "in_%d", c + 1);
        inPorts[c] = jack_port_register (client, name, JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        if (! outPorts[c] || ! inPorts[c])
        {
            fprintf (stderr, "cannot register ports\n");
            return 1;
        }
    }
    jack_set_process_callback (client, process, NULL);
    jack_set_xrun_callback (client, onXrun, NULL);
    if (jack_activate (client) != 0)
    {
        fprintf (stderr, "cannot activate\n");
        return 1;
    }

    for (int c = 0; c < CHANNELS; ++c)
    {
        char theirs[320];
        snprintf (theirs, sizeof theirs, "%s:in_%d", target, c + 1);
        if (jack_connect (client, jack_port_name (outPorts[c]), theirs) != 0)
        {
            fprintf (stderr, "cannot connect to %s\n", theirs);
            return 1;
        }
        snprintf (theirs, sizeof theirs, "%s:out_%d", target, c + 1);
        if (jack_connect (client, theirs, jack_port_name (inPorts[c])) != 0)
        {
            fprintf (stderr, "cannot connect from %s\n", theirs);
            return 1;
        }
    }

    atomic_store (&running, 1);
    while (atomic_load (&position) < recordFrames)
        usleep (20000);
    atomic_store (&running, 0);
    jack_deactivate (client);
    jack_client_close (client);

    const int xrunCount = atomic_load (&xruns);
    const long sent = firstSound (playback, playFrames), heard = firstSound (recording, recordFrames);
    printf ("period %u frames, xruns %d, sound sent at frame %ld, heard at %ld\n", period, xrunCount, sent, heard);
    if (xrunCount > 0)
        return 3;
    if (sent < 0 || heard < sent)
    {
        fprintf (stderr, "no sound came back\n");
        return 1;
    }
    const long delay = heard - sent;
    printf ("delay %ld frames (%ld periods)\n", delay, delay / (long)period);
    if (delay % (long)period != 0 || leadIn + delay + (long)info.frames > recordFrames)
    {
        fprintf (stderr, "the delay is not whole periods within the recording\n");
        return 1;
    }

    SF_INFO outInfo = info;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* out = sf_open (argv[3], SFM_WRITE, &outInfo);
    if (! out || sf_writef_float (out, recording + (leadIn + delay) * CHANNELS, info.frames) != info.frames ||
        sf_close (out) != 0)
    {
        fprintf (stderr, "cannot write %s\n", argv[3]);
        return 1;
    }
    free (playback);
    free (recording);
    return 0;
}
