// One vertex stage for every program: positions arrive in clip space.
attribute vec2 position;
attribute vec4 colorAttr;
attribute vec2 texcoord;
attribute vec4 rect;
attribute float textureRow;
attribute float bucketCount;
attribute float bucketOffset;

uniform vec4 resolution;

varying vec2 fragPositionVar;
varying vec4 fragColorVar;
varying vec2 fragTexCoordVar;
varying float fragTextureRow;
varying float fragBucketCount;
varying float fragBucketOffset;

void main()
{
    fragPositionVar = ((position + 1.0) / 2.0) * resolution.xy;
    fragColorVar = colorAttr;
    fragTexCoordVar = texcoord;
    fragTextureRow = textureRow;
    fragBucketCount = bucketCount;
    fragBucketOffset = bucketOffset;
    gl_Position = vec4(position, 0.0, 1.0);
}
