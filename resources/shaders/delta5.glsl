vec2 deltaDisplacement(vec2 p)
{
    float s = deltaFieldParam.z;
    vec2 offset = p - center;
    float radius = length(offset);
    radius += (radius / resolution.x) * deltaFieldParam.x * s;
    float angle = atan(offset.y, offset.x) + (deltaFieldParam.y / resolution.x) * s;
    return offset - radius * vec2(cos(angle), sin(angle));
}
