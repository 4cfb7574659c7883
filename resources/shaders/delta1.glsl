vec2 deltaDisplacement(vec2 p)
{
    vec2 nrm = (p / resolution.xy * 2.0 - 1.0) * 3.1415;
    float s = deltaFieldParam.z;
    return vec2(sin(nrm.y * deltaFieldParam.x) * s, sin(nrm.x * deltaFieldParam.y) * s);
}
