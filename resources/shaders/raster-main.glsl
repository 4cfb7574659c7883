// One raster element: the buckets of row fragTextureRow drawn as lines (and fill) inside rectInner.
uniform samplerBuffer sourceTexture;
uniform vec4 rectOverscan;
uniform vec4 rectInner;
uniform vec4 rectOuter;
uniform vec4 bandBounds;
uniform vec4 bandColor;
uniform vec4 traceParam;

// Main axis: time (x unless rotated); cross axis: value.
vec2 toAxes(vec2 p)
{
    return ROTATE == 1 ? p.yx : p;
}

vec4 readBucket(int rowStart, int i)
{
    return texelFetch(sourceTexture, rowStart + i);
}

float segmentDistance(vec2 p, vec2 a, vec2 b)
{
    vec2 ab = b - a;
    float t = clamp(dot(p - a, ab) / max(dot(ab, ab), 1.0e-6), 0.0, 1.0);
    return length(p - (a + t * ab));
}

// Distance to the line from bucket a to bucket b: a slope, or in bar mode a step with vertical sides.
float lineDistance(vec2 p, vec2 a, vec2 b, bool bars)
{
    if (! bars)
        return segmentDistance(p, a, b);

    vec2 corner = vec2(b.x, a.y);
    return min(segmentDistance(p, a, corner), segmentDistance(p, corner, b));
}

vec4 over(vec4 below, vec3 colour, float alpha)
{
    float a = alpha + below.a * (1.0 - alpha);
    vec3 rgb = (colour * alpha + below.rgb * below.a * (1.0 - alpha)) / max(a, 1.0e-6);
    return vec4(rgb, a);
}

void main()
{
    vec2 p = toAxes(gl_FragCoord.xy);
    vec4 overscan = ROTATE == 1 ? rectOverscan.yxwz : rectOverscan;
    vec4 inner = ROTATE == 1 ? rectInner.yxwz : rectInner;
    vec4 outer = ROTATE == 1 ? rectOuter.yxwz : rectOuter;

    if (p.x < inner.x || p.x >= inner.x + inner.z)
        discard;

    vec2 scale = designScale();
    float minScale = min(scale.x, scale.y);
    float maxScale = max(scale.x, scale.y);
    float sPrime = max(1.0, minScale);
    float e = shaderParam.z * 15.0 * minScale;

    float count = max(floor(fragBucketCount + 0.5), 0.0);
    float bucketWidth = overscan.z / max(count, 1.0);
    float shift = fragBucketOffset * overscan.z;
    int rowStart = int(floor(fragTextureRow + 0.5)) * int(resolution.x);
    bool bars = themeParam.z >= 0.5;

    float traceDistance = 1.0e6;
    float fillLow = 0.0, fillHigh = -1.0;
    float first = floor((p.x - overscan.x + shift) / bucketWidth);
    float reach = max(2.0 * sPrime, e * 1.25) + 0.7 * sPrime;

    for (int k = -3; k <= 3; ++k)
    {
        float fi = first + float(k);

        if (fi < 0.0 || fi >= count)
            continue;

        vec4 here = readBucket(rowStart, int(fi));

        // A bucket far below its row holds no data: no line or fill reaches it, and a run
        // of data ends flat on its last bucket.
        if (here.g < -50.0)
            continue;

        vec4 next = fi + 1.0 < count ? readBucket(rowStart, int(fi) + 1) : here;
        if (next.g < -50.0)
            next = here;
        float x0 = overscan.x + fi * bucketWidth - shift;
        float x1 = fi + 1.0 < count ? x0 + bucketWidth : x0;
        vec2 upperA = vec2(x0, overscan.y + here.g * overscan.w);
        vec2 upperB = vec2(x1, overscan.y + next.g * overscan.w);

        // Most pixels lie far from a line: skip the distance where even the halo cannot reach.
        if (p.y >= min(upperA.y, upperB.y) - reach && p.y <= max(upperA.y, upperB.y) + reach)
            traceDistance = min(traceDistance, lineDistance(p, upperA, upperB, bars));

        if (here.a > 0.0)
        {
            vec2 lowerA = vec2(x0, overscan.y + here.b * overscan.w);
            vec2 lowerB = vec2(x1, overscan.y + (next.a > 0.0 ? next.b : here.b) * overscan.w);

            if (p.y >= min(lowerA.y, lowerB.y) - reach && p.y <= max(lowerA.y, lowerB.y) + reach)
                traceDistance = min(traceDistance, lineDistance(p, lowerA, lowerB, bars));
        }

        if (p.x >= x0 && p.x < max(x1, x0 + 1.0))
        {
            float t = bars ? 0.0 : clamp((p.x - x0) / max(x1 - x0, 1.0e-6), 0.0, 1.0);
            fillHigh = overscan.y + mix(here.g, next.g, t) * overscan.w;
            fillLow = overscan.y + mix(here.b, next.b, t) * overscan.w;
        }
    }

    // Nothing to draw here: no fill, no line within reach, no band, dot or split edge.
    bool inFill = shaderParam.y > 0.0 && fillHigh >= fillLow && p.y >= fillLow && p.y <= fillHigh;
    float bandFeather = max(1.0, max(scale.x, scale.y));
    bool bandOn = bandBounds.z >= 0.5 && bandColor.a > 0.0
                  && p.y >= min(bandBounds.x, bandBounds.y) - bandFeather && p.y <= max(bandBounds.x, bandBounds.y) + bandFeather;
    bool splitEdges = outer.z > 0.0 && outer.w > 0.0
                      && (inner.x > outer.x + 0.5 || inner.x + inner.z < outer.x + outer.z - 0.5
                          || inner.y > outer.y + 0.5 || inner.y + inner.w < outer.y + outer.w - 0.5);

    if (! inFill && traceDistance > reach && ! bandOn && ! splitEdges && traceParam.x < 0.5)
        discard;

    vec4 result = vec4(background.rgb, 0.0);

    // Band between two cross positions, with diagonal stripes.
    if (bandBounds.z >= 0.5 && bandColor.a > 0.0)
    {
        float low = min(bandBounds.x, bandBounds.y), high = max(bandBounds.x, bandBounds.y);
        float feather = max(1.0, maxScale);
        float inBand = smoothstep(low - feather, low + feather, p.y) * (1.0 - smoothstep(high - feather, high + feather, p.y));
        float pitch = max(10.0, 12.0 * maxScale);
        float stripe = step(0.5, fract((p.x + p.y) / pitch));
        result = over(result, bandColor.rgb, inBand * bandColor.a * (0.55 + 0.45 * stripe));
    }

    // Fill between the lower and the upper value.
    if (fillHigh >= fillLow && p.y >= fillLow && p.y <= fillHigh)
    {
        float across = (p.y - fillLow) / max(fillHigh - fillLow, 1.0e-6);
        float centreLight = 1.0 - abs(across * 2.0 - 1.0);
        result = over(result, fragColorVar.rgb, clamp(shaderParam.y * (0.72 + 0.24 * centreLight), 0.0, 1.0));
    }

    vec2 meterUv = fract(fragTexCoordVar + mousePos.zw);
    if (FLIP == 1)
        meterUv.y = 1.0 - meterUv.y;
    float level = clamp((brightness(texture2D(meterTexture, meterUv)) - 0.5) * 1.6 + 0.5, 0.0, 1.0);
    vec4 meterColour = mix(background, fragColorVar, 0.55 + level * 0.45);

    float aa = 0.7 * sPrime;
    float core = 1.0 - smoothstep(max(0.65 * sPrime, e * 0.22) - aa, max(0.65 * sPrime, e * 0.22) + aa, traceDistance);
    float line = 1.0 - smoothstep(max(1.25 * sPrime, e * 0.58) - aa, max(1.25 * sPrime, e * 0.58) + aa, traceDistance);
    float halo = 1.0 - smoothstep(max(2.0 * sPrime, e * 1.25) - aa, max(2.0 * sPrime, e * 1.25) + aa, traceDistance);

    if (themeParam.w >= 0.5)
    {
        float pitch = max(1.0, 7.0 * maxScale);
        float radius = max(1.0, 1.25 * maxScale);
        float along = abs(fract(p.x / pitch + 0.5) - 0.5) * pitch;
        float dotMask = 1.0 - smoothstep(radius - 0.5, radius + 0.5, along);
        core *= dotMask;
        line *= dotMask;
        halo *= dotMask;
    }

    result = over(result, mix(background, fragColorVar, 0.62).rgb, halo * 0.28);
    result = over(result, mix(meterColour, fragColorVar, 0.68).rgb, line * fragColorVar.a);
    result = over(result, fragColorVar.rgb * 1.12 + 0.015, core * fragColorVar.a);

    // A bright dot on the newest sample, kept inside the visible end.
    if (traceParam.x >= 0.5 && count >= 1.0)
    {
        float radius = max(3.4 * sPrime, e * 1.15);
        vec4 newest = readBucket(rowStart, int(count) - 1);
        float x = min(overscan.x + (count - 1.0) * bucketWidth - shift, inner.x + inner.z - radius - 2.0 * sPrime);
        float d = length(p - vec2(x, overscan.y + newest.g * overscan.w));
        float glow = 1.0 - smoothstep(radius, radius * 2.5, d);
        float body = 1.0 - smoothstep(radius - aa, radius + aa, d);
        result = over(result, fragColorVar.rgb, glow * 0.35);
        result = over(result, fragColorVar.rgb * 1.25 + 0.05, body);
    }

    // Edges of a channel split fade toward a darkened background.
    if (outer.z > 0.0 && outer.w > 0.0)
    {
        float fade = max(1.0, floor(4.0 * minScale));
        float nearEdge = 1.0e6;

        if (inner.x > outer.x + 0.5) nearEdge = min(nearEdge, p.x - inner.x);
        if (inner.x + inner.z < outer.x + outer.z - 0.5) nearEdge = min(nearEdge, inner.x + inner.z - p.x);
        if (inner.y > outer.y + 0.5) nearEdge = min(nearEdge, p.y - inner.y);
        if (inner.y + inner.w < outer.y + outer.w - 0.5) nearEdge = min(nearEdge, inner.y + inner.w - p.y);

        if (nearEdge < fade)
            result = over(result, background.rgb * 0.6, 1.0 - clamp(nearEdge / fade, 0.0, 1.0));
    }

    gl_FragColor = result;
}
